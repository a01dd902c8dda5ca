// The notification ids the client has seen, one per namespace, and the JSON
// form in which they travel to and from the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "confcenter/sync_map.h"
#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"

namespace confcenter {

// One entry of the list sent and received. Written JSON leaves out an empty
// name and a zero id.
struct notification {
  std::string NamespaceName;
  std::int64_t NotificationID = 0;

  static constexpr auto Fields() {
    using R = notification;
    return std::tuple{
        reflect::MakeField("NamespaceName", &R::NamespaceName, {{"json", "namespaceName,omitempty"}}),
        reflect::MakeField("NotificationID", &R::NotificationID, {{"json", "notificationId,omitempty"}}),
    };
  }
};

class notificatonRepo {
 public:
  // Every name starts at -1 (a name listed twice is stored once).
  explicit notificatonRepo(const std::vector<std::string>& names);

  void setNotificationID(const std::string& name, std::int64_t id);
  std::optional<std::int64_t> getNotificationID(const std::string& name) const;

  // The JSON array of the current ids ("null" when there are none).
  std::string toString() const;

 private:
  SyncMap<std::string, std::int64_t> notifications_;
};

// The JSON text of a list of notifications ("null" when empty).
std::string notificationsJSON(const std::vector<notification>& list);

// Decodes a notification response: a JSON array of objects (other keys are
// ignored; null gives an empty list).
errors::Result<std::vector<notification>> parseNotifications(std::string_view body);

}  // namespace confcenter
