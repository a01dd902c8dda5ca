/*
 * Decides whether the loaded configuration is enough to start on. MissingForStart collects the
 * document keys of what is absent or empty; CheckForStart runs it on its own copy of the current
 * record and turns a non-empty list into one error. The kafka security check comes only after an
 * empty list, because it needs the kafka section to exist.
 */
#include "config/required.h"

#include <algorithm>

#include "config/config.h"
#include "config/kafka_security.h"
#include "confcenter/confcenter.h"
#include "platform/reflect/fields.h"
#include "platform/textfmt/clip.h"
#include "platform/textfmt/textfmt.h"

namespace config {
namespace {

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.append(separator);
    out.append(p);
  }
  return out;
}

}  // namespace

std::vector<std::string> MissingForStart(const EntityServer& record) {
  using reflect::TagOf;
  // Names come from the fields' yaml tags, so an error shows the key to write in the document.
  const auto key = [](auto member) { return std::string(TagOf(member, "yaml")); };
  const auto kafka_key = [&](auto member) { return key(&EntityServer::Kafka) + "." + key(member); };
  std::vector<std::string> missing;
  if (!record.Mysql) missing.push_back(key(&EntityServer::Mysql));
  if (!record.ZjMysql) missing.push_back(key(&EntityServer::ZjMysql));
  if (!record.Redis) missing.push_back(key(&EntityServer::Redis));
  if (!record.Kafka) {
    missing.push_back(key(&EntityServer::Kafka));
    // The checks below dereference the section, so an absent one is reported as a whole and ends
    // here.
    return missing;
  }
  const KafkaConfig& kafka = *record.Kafka;
  // all_of holds on an empty list too: {} and {"", ""} both count as missing, while {"",
  // "k1:9092"} passes.
  if (std::all_of(kafka.Brokers.begin(), kafka.Brokers.end(), [](const std::string& b) { return b.empty(); })) {
    missing.push_back(kafka_key(&KafkaConfig::Brokers));
  }
  if (kafka.GroupID.empty()) missing.push_back(kafka_key(&KafkaConfig::GroupID));
  if (kafka.TopicPlayUser.empty()) missing.push_back(kafka_key(&KafkaConfig::TopicPlayUser));
  return missing;
}

errors::Error CheckForStart() {
  const EntityServer current = Current();
  const std::vector<std::string> missing = MissingForStart(current);
  if (missing.empty()) return CheckKafkaSecurity(*current.Kafka);
  const confcenter::Source source = confcenter::ConfigSource().value_or(confcenter::Source{});
  // The settings come from outside (any number of namespaces): each is cut.
  using textfmt::Clipped;
  return textfmt::Errorf(errors::Kind::kInvalid, "configuration lacks %s (appId=%s cluster=%s namespaces=%s service=%s)",
                         Join(missing, ", "), Clipped{source.AppID}, Clipped{source.Cluster},
                         Clipped{Join(source.NameSpaceNames, ",")}, Clipped{source.IP});
}

}  // namespace config
