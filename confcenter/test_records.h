// Records of the shapes the service's configuration record has, for the
// decoding tests of this package.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/reflect/fields.h"

namespace testsupport {

struct LogSection {
  std::string Dir;
  std::int64_t Level = 0;
  bool SaveFile = false;
  // Pairs each member with its yaml key. Only the yaml tag is set, so under another tag key a
  // field is found by its own name.
  static constexpr auto Fields() {
    using R = LogSection;
    return std::tuple{
        reflect::MakeField("Dir", &R::Dir, {{"yaml", "dir"}}),
        reflect::MakeField("Level", &R::Level, {{"yaml", "level"}}),
        reflect::MakeField("SaveFile", &R::SaveFile, {{"yaml", "savefile"}}),
    };
  }
};

struct RedisSection {
  std::string Addr;
  std::string Password;
  std::int64_t DB = 0;
  // Password is marked secret here, unlike the other two, and its key is matched like theirs.
  static constexpr auto Fields() {
    using R = RedisSection;
    return std::tuple{
        reflect::MakeField("Addr", &R::Addr, {{"yaml", "addr"}}),
        reflect::MakeSecretField("Password", &R::Password, {{"yaml", "password"}}),
        reflect::MakeField("DB", &R::DB, {{"yaml", "db"}}),
    };
  }
};

struct KafkaSection {
  std::vector<std::string> Brokers;
  // Its key has an underscore that the name lacks, so only the yaml tag finds it.
  std::string TopicPlayUser;
  static constexpr auto Fields() {
    using R = KafkaSection;
    return std::tuple{
        reflect::MakeField("Brokers", &R::Brokers, {{"yaml", "brokers"}}),
        reflect::MakeField("TopicPlayUser", &R::TopicPlayUser, {{"yaml", "topic_playuser"}}),
    };
  }
};

// The sections are pointers, so a test can tell an absent one (null) from one with default values;
// a record not yet decoded has all three null.
struct Server {
  std::int64_t Port = 0;
  bool Cross = false;
  std::string RunMode;
  std::shared_ptr<const LogSection> Log;
  std::shared_ptr<const RedisSection> Redis;
  std::shared_ptr<const KafkaSection> Kafka;
  // Keys and values are both numbers: the document's 1: 10 becomes the pair {1, 10}.
  std::map<std::uint32_t, std::int64_t> RecordMount;
  static constexpr auto Fields() {
    using R = Server;
    return std::tuple{
        reflect::MakeField("Port", &R::Port, {{"yaml", "port"}}),
        reflect::MakeField("Cross", &R::Cross, {{"yaml", "cross"}}),
        reflect::MakeField("RunMode", &R::RunMode, {{"yaml", "run_mode"}}),
        reflect::MakeField("Log", &R::Log, {{"yaml", "log"}}),
        reflect::MakeField("Redis", &R::Redis, {{"yaml", "redis"}}),
        reflect::MakeField("Kafka", &R::Kafka, {{"yaml", "kafka"}}),
        reflect::MakeField("RecordMount", &R::RecordMount, {{"yaml", "recordmount"}}),
    };
  }
};

// Has a value for every field of Server and its sections. All but savefile differ from the fields'
// defaults, so a field left unfilled shows in a comparison.
inline constexpr const char* kServerYaml = R"(port: 8080
cross: true
run_mode: release
log:
  dir: ../log
  level: 2
  savefile: false
redis:
  addr: 127.0.0.1:6379
  password: secret
  db: 3
kafka:
  brokers:
    - k1:9092
    - k2:9092
  topic_playuser: play_user
recordmount:
  1: 10
  2: 20
)";

}  // namespace testsupport
