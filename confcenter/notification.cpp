/*
 * Holds the latest id of each namespace and converts lists of ids to and from JSON. toString
 * copies a snapshot of the map into a list for notificationsJSON, which writes the request's form
 * by hand. parseNotifications goes the other way in two steps, text to value and value to structs.
 */
#include "confcenter/notification.h"

#include <nlohmann/json.hpp>

#include "platform/reflect/decode.h"
#include "platform/reflect/documents.h"

namespace confcenter {

notificatonRepo::notificatonRepo(const std::vector<std::string>& names) {
  for (const std::string& name : names) notifications_.Store(name, -1);
}

void notificatonRepo::setNotificationID(const std::string& name, std::int64_t id) {
  // A name the constructor was not given is added here, so toString lists it from then on.
  notifications_.Store(name, id);
}

std::optional<std::int64_t> notificatonRepo::getNotificationID(const std::string& name) const {
  return notifications_.Load(name);
}

std::string notificatonRepo::toString() const {
  std::vector<notification> list;
  for (const auto& [name, id] : notifications_.Snapshot()) list.push_back({name, id});
  return notificationsJSON(list);
}

std::string notificationsJSON(const std::vector<notification>& list) {
  if (list.empty()) return "null";
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const notification& n : list) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (!n.NamespaceName.empty()) entry["namespaceName"] = n.NamespaceName;
    // The starting id -1 is written, a zero is not: {"a", -1} keeps both keys, while {"", 0}
    // becomes an empty object.
    if (n.NotificationID != 0) entry["notificationId"] = n.NotificationID;
    array.push_back(std::move(entry));
  }
  try {
    // Bytes that are not UTF-8 become U+FFFD rather than failing the write.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "";
  }
}

errors::Result<std::vector<notification>> parseNotifications(std::string_view body) {
  auto [value, err] = reflect::ParseJson(body);
  if (err) return {{}, err};
  std::vector<notification> list;
  // Valid JSON of the wrong shape fails here, such as an id given as the string "5".
  if (auto decode_err = reflect::DecodeValue(value, list, "json")) return {{}, decode_err};
  return {std::move(list), {}};
}

}  // namespace confcenter
