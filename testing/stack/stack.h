// A complete local stack for end-to-end tests and benchmarks of the worker
// process: redis-server, MariaDB with the databases "club" and "zhanji", a
// Kafka mock cluster with the play-user topic, and a fake configuration
// service that serves the namespace "tablemates.yaml" built from StackSettings.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/configservice/config_service.h"
#include "testing/kafka/producer.h"
#include "testing/mariadb/mariadb.h"
#include "testing/process/process.h"
#include "testing/redis/redis_server.h"
#include "testing/tempdir/temp_dir.h"
#include "testing/wait/eventually.h"
#include "devservices/kafkamock/mock_cluster.h"

namespace testsupport {

// What the configuration document says; empty texts take the stack's own.
struct StackSettings {
  std::string mysql_host;     // "" = the stack's MariaDB
  std::string zhanji_host;    // "" = the stack's MariaDB
  std::string mysql_keys;     // lines added to the "mysql" section as they stand ("  tls: true\n")
  std::string zhanji_keys;    // the same for "mysql_zhanji"
  std::string redis_addr;     // "" = the stack's Redis
  std::string redis_password;
  int redis_db = 0;
  std::vector<std::string> redis_cluster;  // seed nodes of a Redis Cluster: the redis section's cluster key
  std::string redis_keys;     // lines added to the "redis" section as they stand ("  tls: true\n")
  int log_level = 2;
  bool log_savefile = false;
  std::string log_dir = "./log";
  std::string group;          // "" = a group of its own per stack
  std::string topic;          // "" = kTopic
  bool no_brokers = false;    // an empty broker list
  std::string kafka_extra;    // lines appended to the kafka section as they stand
  std::string port = "8080";  // as written in the document
  std::string extra;          // appended to the document as it stands
};

class Stack {
 public:
  static constexpr char kNamespace[] = "tablemates.yaml";
  static constexpr char kTopic[] = "playuser";

  explicit Stack(int partitions = 2);  // of the play-user topic; check Ready() / Error()
  ~Stack();

  bool Ready() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // The YAML document for these settings.
  std::string Document(const StackSettings& settings) const;
  // Publishes a release of the configuration namespace.
  void Publish(const StackSettings& settings);
  void PublishRaw(const std::string& document);

  // Starts the worker in a working directory of its own, with the client
  // settings in its environment.
  // launcher goes before the program ("ip netns exec NAME").
  std::unique_ptr<Process> StartWorker(std::map<std::string, std::string> extra_env = {},
                                       std::vector<std::string> launcher = {});
  // Starts the worker with the client settings in "confcenter.json" of its
  // working directory instead (the only way to turn the local cache on),
  // pointing at service_address ("" = the stack's configuration service),
  // with the file's ca_file when ca_file is not empty.
  std::unique_ptr<Process> StartWorkerWithSettingsFile(bool local_cache, const std::string& service_address = "",
                                                       const std::string& ca_file = "");

  errors::Error Produce(const std::vector<std::string>& values);
  // Each value with a key, so that the values spread over the partitions.
  errors::Error ProduceKeyed(const std::vector<std::pair<std::string, std::string>>& keyed_values);

  RedisServer& Redis() { return *redis_; }
  // Replaces the stack's Redis with one started with these options.
  errors::Error RestartRedisWith(RedisServerOptions options);
  long long DBSize();
  ConfigService& Config() { return *config_; }
  kafkamock::MockCluster& Kafka() { return *kafka_; }
  const std::filesystem::path& WorkDir() const { return work_dir_; }

  // Members of a sorted set with their scores, in score then member order.
  std::vector<std::pair<std::string, double>> Set(const std::string& key);
  long long TTL(const std::string& key);

 private:
  std::string error_;
  std::string group_;
  TempDir work_{"tm-e2e"};  // removed after everything below
  std::filesystem::path work_dir_;
  std::unique_ptr<RedisServer> redis_;
  std::unique_ptr<kafkamock::MockCluster> kafka_;
  std::unique_ptr<ConfigService> config_;
  std::unique_ptr<KafkaProducer> producer_;
  MariaDB* mariadb_ = nullptr;
};

// How often needle occurs in haystack.
inline std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// The reasons of the worker's outage lines ("playuser redis <reason>,
// retrying …") in out, in order: one per start of an outage and per change
// of its reason.
std::vector<std::string> OutageReasons(const std::string& out);

// One outage as the worker's lines tell it: the reasons of its outage lines
// in order, and whether a recovery line ("playuser redis answers again")
// ended it. A recovery line without an outage line before it makes an
// outage of no reasons.
struct LoggedOutage {
  std::vector<std::string> reasons;
  bool ended = false;
};
std::vector<LoggedOutage> Outages(const std::string& out);

// A loopback address on which nothing listens.
std::string ClosedAddress();

}  // namespace testsupport
