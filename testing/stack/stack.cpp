/*
 * Starts the servers a worker process needs, starts the worker against them, and reads back what
 * it did. The constructor brings up Redis, MariaDB, the Kafka mock, its producer and the
 * configuration service in that order. It stops at the first failure, leaving the text in error_
 * and the later pointers null, so Ready() has to hold before the accessors, queries and producers
 * are used. Settings travel from Document through Publish to the configuration service, whose
 * address StartWorker hands to the worker. The functions at the end turn the worker's captured
 * output back into outages.
 */
#include "testing/stack/stack.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/textfmt/textfmt.h"
#include "testing/kafka/group.h"
#include "testing/net/ports.h"

namespace testsupport {

// The ClosedPort is made on the first call and kept, so later calls return the same address.
std::string ClosedAddress() {
  static const ClosedPort closed;  // bound for the whole test process
  return closed.Address();
}

Stack::Stack(int partitions) {
  // Set before anything can fail. Document falls back to it when the settings name no group, so
  // workers of one stack share a consumer group by default.
  group_ = NewGroupName("tablemates-e2e");
  if (!work_.Made()) {
    error_ = "cannot make a working directory: " + work_.Error().Text();
    return;
  }
  work_dir_ = work_.Path();
  auto [redis, rerr] = RedisServer::Start();
  if (rerr) {
    error_ = "redis: " + rerr.Text();
    return;
  }
  redis_ = std::move(redis);
  // A borrowed pointer to a server shared within the process: the destructor leaves it running,
  // and its databases outlive this stack.
  mariadb_ = MariaDB::Shared();
  if (mariadb_ == nullptr) {
    error_ = "mariadb: " + MariaDB::SharedError();
    return;
  }
  for (const char* db : {"club", "zhanji"}) {
    if (auto err = mariadb_->CreateDatabase(db)) {
      // Already there from an earlier stack of this process.
      (void)err;
    }
  }
  auto [kafka, kerr] = kafkamock::MockCluster::Start(1, {{kTopic, partitions}});
  if (kerr) {
    error_ = "kafka: " + kerr.Text();
    return;
  }
  kafka_ = std::move(kafka);
  // Needs the mock cluster's address, so it can only follow the cluster's start.
  auto [producer, perr] = KafkaProducer::Create(kafka_->Bootstraps());
  if (perr) {
    error_ = "producer: " + perr.Text();
    return;
  }
  producer_ = std::move(producer);
  ConfigServiceOptions options;
  options.hold = std::chrono::milliseconds(500);
  auto [config, cerr] = ConfigService::Start(options);
  if (cerr) {
    error_ = "config service: " + cerr.Text();
    return;
  }
  config_ = std::move(config);
}

// The producer goes before the cluster it talks to. The working directory is removed by the
// destructor of work_, which runs after this body, when the stack's own servers are already gone.
Stack::~Stack() {
  producer_.reset();
  config_.reset();
  kafka_.reset();
  redis_.reset();
}

// Builds the YAML by plain appending, so the order of the pieces decides which section a line
// belongs to. Fragments such as redis_keys or kafka_extra must bring their own two-space indent
// and final newline. Without redis_addr the stack's Redis must be running, and without no_brokers
// its Kafka.
std::string Stack::Document(const StackSettings& s) const {
  // With no MariaDB the document still gets a host, one on which nothing listens.
  const std::string db_host = mariadb_ ? mariadb_->Address() : ClosedAddress();
  const std::string user(MariaDB::kUser);
  const std::string password(MariaDB::kPassword);
  std::string doc;
  textfmt::Append(doc, "port: %s\nfreecard: true\ncross: false\nrun_mode: test\n", s.port);
  textfmt::Append(doc, "log:\n  dir: %s\n  file: tablemates\n  level: %d\n  savefile: %v\n", s.log_dir,
                  s.log_level, s.log_savefile);
  // Both MySQL sections share the user and password and differ in key, host, database and extra
  // lines. With only zhanji_host set, "mysql" keeps the stack's address and "mysql_zhanji" takes
  // the given one.
  for (const auto& [key, host, database, keys] :
       {std::tuple{"mysql", s.mysql_host.empty() ? db_host : s.mysql_host, "club", s.mysql_keys},
        std::tuple{"mysql_zhanji", s.zhanji_host.empty() ? db_host : s.zhanji_host, "zhanji", s.zhanji_keys}}) {
    textfmt::Append(doc,
                    "%s:\n  host: %s\n  database: %s\n  username: %s\n  password: \"%s\"\n  max_idle: 2\n"
                    "  max_conncetion: 4\n%s",
                    key, host, database, user, password, keys);
  }
  textfmt::Append(doc, "redis:\n  addr: %s\n  password: \"%s\"\n  db: %d\n  pool_size: 4\n  pool_timeout: 2\n",
                  s.redis_addr.empty() ? redis_->Address() : s.redis_addr, s.redis_password, s.redis_db);
  // Still inside the redis section: the seeds are indented below "cluster:", and redis_keys must
  // follow before "kafka:" opens the next section.
  if (!s.redis_cluster.empty()) {
    doc.append("  cluster:\n");
    for (const auto& seed : s.redis_cluster) textfmt::Append(doc, "    - \"%s\"\n", seed);
  }
  doc.append(s.redis_keys);
  // The section stays with an explicit empty list, and the group and topic lines below are added
  // in both cases.
  if (s.no_brokers) {
    textfmt::Append(doc, "kafka:\n  brokers: []\n");
  } else {
    textfmt::Append(doc, "kafka:\n  brokers:\n    - %s\n", kafka_->Bootstraps());
  }
  textfmt::Append(doc, "  groupid: %s\n  topic_playuser: %s\n  topic_getui: getui\n",
                  s.group.empty() ? group_ : s.group, s.topic.empty() ? std::string(kTopic) : s.topic);
  doc.append(s.kafka_extra);
  textfmt::Append(doc, "recordmount:\n  2: 20\n  1: 10\n");
  // Coming last, extra can open new top-level keys; a line indented by two spaces would join
  // recordmount instead.
  doc.append(s.extra);
  return doc;
}

void Stack::Publish(const StackSettings& settings) { PublishRaw(Document(settings)); }

// The text is released unchecked as the item "content", so a test can also publish a document that
// is not valid YAML.
void Stack::PublishRaw(const std::string& document) { config_->Release(kNamespace, {{"content", document}}); }

std::unique_ptr<Process> Stack::StartWorker(std::map<std::string, std::string> extra_env,
                                            std::vector<std::string> launcher) {
  Process::Options options;
  // The program's path follows the launcher's words: {"ip", "netns", "exec", "NAME"} gives five
  // arguments, the last being the worker.
  options.argv = std::move(launcher);
  options.argv.push_back(BinPath("tablemates"));
  options.cwd = work_dir_.string();
  options.env = {
      {"confcenter_appid", "tablemates"},
      {"confcenter_cluster", "default"},
      {"confcenter_ip", config_->Address()},
      {"confcenter_namespaces", kNamespace},
      {"confcenter_tagname", "yaml"},
      {"confcenter_onenamespacemode", "1"},
  };
  // Applied after the defaults, so an entry of the same name replaces the stack's value.
  for (auto& [k, v] : extra_env) options.env[k] = v;
  return std::make_unique<Process>(std::move(options));
}

std::unique_ptr<Process> Stack::StartWorkerWithSettingsFile(bool local_cache, const std::string& service_address,
                                                            const std::string& ca_file) {
  // The values are put between the quotes unescaped, so they must hold no quote or backslash. The
  // ca_file fragment brings its own leading comma, which keeps the JSON valid both with and
  // without it.
  const std::string settings = textfmt::Sprintf(
      R"({"appId":"tablemates","cluster":"default","namespaceNames":["%s"],"ip":"%s",)"
      R"("oneNamespaceMode":true,"tagname":"yaml","enable_local_cache":%v%s})",
      kNamespace, service_address.empty() ? config_->Address() : service_address, local_cache,
      ca_file.empty() ? std::string() : textfmt::Sprintf(R"(,"ca_file":"%s")", ca_file));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // worker starts.
  std::ofstream(work_dir_ / "confcenter.json") << settings;
  Process::Options options;
  options.argv = {BinPath("tablemates")};
  options.cwd = work_dir_.string();
  // Keeps client settings in the test's own environment from reaching the worker, which is to take
  // them from the file.
  options.unset_env = {"confcenter_appid", "confcenter_cluster", "confcenter_ip", "confcenter_namespaces",
                       "confcenter_tagname", "confcenter_onenamespacemode", "confcenter_secret",
                       "confcenter_ca_file"};
  return std::make_unique<Process>(std::move(options));
}

// The new server starts before the old one is let go, so a failure leaves the stack's Redis as it
// was. The new one does not take over the old one's keys, and documents built earlier keep the
// address they were given.
errors::Error Stack::RestartRedisWith(RedisServerOptions options) {
  auto [redis, err] = RedisServer::Start(std::move(options));
  if (err) return err;
  redis_ = std::move(redis);
  return {};
}

long long Stack::DBSize() {
  auto [reply, err] = redis_->Command({"DBSIZE"});
  // A key count is not negative, so -1 can only mean that the command failed.
  return err ? -1 : reply.integer;
}

// Stops at the first value the producer refuses and returns that error without flushing; the flush
// comes once, after the whole batch.
errors::Error Stack::Produce(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    if (auto err = producer_->Produce(kTopic, v)) return err;
  }
  return producer_->Flush();
}

errors::Error Stack::ProduceKeyed(const std::vector<std::pair<std::string, std::string>>& keyed_values) {
  for (const auto& [key, value] : keyed_values) {
    if (auto err = producer_->ProduceWithKey(kTopic, key, value)) return err;
  }
  return producer_->Flush();
}

std::vector<std::pair<std::string, double>> Stack::Set(const std::string& key) {
  std::vector<std::pair<std::string, double>> out;
  auto [reply, err] = redis_->Command({"ZRANGE", key, "0", "-1", "WITHSCORES"});
  if (err) return out;
  // The reply is flat, with each member followed by its score: {"a", "1", "b", "2"} becomes ("a",
  // 1) and ("b", 2). A failed command gives an empty list, just as a missing key does.
  for (std::size_t i = 0; i + 1 < reply.elements.size(); i += 2) {
    out.emplace_back(reply.elements[i].str, std::atof(reply.elements[i + 1].str.c_str()));
  }
  return out;
}

long long Stack::TTL(const std::string& key) {
  auto [reply, err] = redis_->Command({"TTL", key});
  // Redis itself answers -1 for a key without expiry and -2 for a missing key, so a failed command
  // needs a value of its own.
  return err ? -3 : reply.integer;
}

namespace {

// Calls on_reason with the reason of each of the worker's outage lines in
// out and on_recovery for each recovery line, in order.
template <typename OnReason, typename OnRecovery>
void ForOutageLines(std::string_view out, OnReason on_reason, OnRecovery on_recovery) {
  static constexpr std::string_view kHead = "playuser redis ";
  static constexpr std::string_view kTail = ", retrying ";
  static constexpr std::string_view kRecovered = "answers again, ";
  std::string_view rest = out;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    // The last line may lack its newline. With "abc" left, line.size() + 1 is 4 but only 3
    // characters remain, and removing more than that is undefined.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const auto head = line.find(kHead);
    if (head == std::string_view::npos) continue;
    const std::string_view after = line.substr(head + kHead.size());
    // Tested before the tail, since a recovery line carries no reason to cut out.
    if (after.starts_with(kRecovered)) {
      on_recovery();
      continue;
    }
    const auto tail = after.find(kTail);
    // A reason is one word: a key or a reply text that holds the tail is no reason.
    if (tail == std::string_view::npos || after.substr(0, tail).find(' ') != std::string_view::npos) continue;
    on_reason(after.substr(0, tail));
  }
}

}  // namespace

std::vector<std::string> OutageReasons(const std::string& out) {
  std::vector<std::string> reasons;
  // Recoveries are dropped here, so the reasons of separate outages run together in one list;
  // Outages keeps them apart.
  ForOutageLines(out, [&](std::string_view reason) { reasons.emplace_back(reason); }, [] {});
  return reasons;
}

std::vector<LoggedOutage> Outages(const std::string& out) {
  std::vector<LoggedOutage> outages;
  // Gives the outage still running, or begins one if there is none or the last has ended. Reasons
  // a and b, a recovery, then reason c give {a, b} ended and {c} not ended.
  const auto open = [&]() -> LoggedOutage& {
    if (outages.empty() || outages.back().ended) outages.emplace_back();
    return outages.back();
  };
  ForOutageLines(
      out, [&](std::string_view reason) { open().reasons.emplace_back(reason); }, [&] { open().ended = true; });
  return outages;
}

}  // namespace testsupport
