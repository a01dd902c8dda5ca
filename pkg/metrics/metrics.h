// The worker's counters and gauges, and what /readyz reads.
//
// A Registry holds them for one worker: the entry owns it and hands it to
// whoever counts; a test builds its own. Every method is safe to call from
// any thread. Until Enable() (the admin listener calls it once it listens)
// every count returns at once, so a worker without the listener pays one
// relaxed load per call; whoever holds no registry (a null pointer) pays
// one branch. The plain counts are relaxed atomics that allocate nothing; the
// Redis error reasons (counted under it), the lag list and the joined flag
// sit behind one mutex, a leaf.
// State a component keeps itself reaches the listener through a source
// (sources.h), not through the registry.
//
// A new series: a field of Snapshot and a method here (or a source's write),
// its family in collector.cpp, and a case in metrics_test.cpp.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metrics {

// How the recorder ended with one message.
// kCount stays last: it is the number of results, and sizes every array of them.
// kPartial: recorded, but a command of it was dropped (an error reply about
// the command or its key, such as WRONGTYPE).
enum class MessageResult { kRecorded, kBadJSON, kNoUsers, kTooManyUsers, kPartial, kCount };
inline constexpr std::size_t kMessageResults = static_cast<std::size_t>(MessageResult::kCount);
std::string_view Name(MessageResult result);

// Why a Redis command did not go through, as the label of its counter: the
// recorder's fixed reasons for a failure that is tried again ("unreachable"
// for every transport failure, refused, reset, time-out, no client yet;
// "protocol"; "loading", "noperm", "maxclients", "err", "other" ...; see
// redis::kReasons), "dropped_reply" for an error reply that is logged and
// dropped. Never the text of a reply.
inline constexpr std::string_view kRedisUnreachable = "unreachable";
inline constexpr std::string_view kRedisDroppedReply = "dropped_reply";
// At most this many reasons, "other" (for the rest) included.
inline constexpr std::size_t kMaxRedisErrorReasons = 24;

// What became of a configuration change the service announced.
// kCount stays last, as for MessageResult.
enum class ConfigChange { kApplied, kRejected, kCount };
inline constexpr std::size_t kConfigChanges = static_cast<std::size_t>(ConfigChange::kCount);
std::string_view Name(ConfigChange change);

// Messages behind the end of one assigned partition.
struct PartitionLag {
  std::string topic;
  std::int32_t partition = 0;
  std::int64_t lag = 0;

  friend bool operator==(const PartitionLag&, const PartitionLag&) = default;
};

// Upper bounds of the Redis command duration buckets, in seconds, fine
// enough for a Redis on the same host; an implicit +Inf bucket follows.
inline constexpr std::array<double, 18> kRedisDurationBounds = {
    0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
    0.025,    0.05,    0.1,    0.25,    0.5,    1,     2.5,    5,     10};

// How one Redis try ended: a reply (a dropped error reply included), or a
// failure that is waited out. kCount stays last.
enum class RedisResult { kAnswered, kFailed, kCount };
inline constexpr std::size_t kRedisResults = static_cast<std::size_t>(RedisResult::kCount);
std::string_view Name(RedisResult result);

// Upper bounds of the message age buckets, in seconds: from the time the
// producer stamped on a message to its recording.
// A backlog of half an hour still has its own bucket.
inline constexpr std::array<double, 19> kMessageAgeBounds = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 600, 1800};

// Upper bounds of the pipelined recorder's batch size buckets, in messages.
inline constexpr std::array<double, 12> kBatchMessagesBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 4096};

// What the pipelined recorder did: the sizes of its batches and its round
// trips to Redis.
struct PipelineCounts {
  // Per bucket of kBatchMessagesBounds plus +Inf, not cumulative.
  std::array<std::uint64_t, kBatchMessagesBounds.size() + 1> batch_buckets{};
  std::uint64_t batch_messages = 0;  // the sum
  std::uint64_t round_trips = 0;
};

// The Kafka client's own counts, read at every scrape (see kafka::ClientStats).
struct TopicPartitions {
  std::string topic;
  std::int32_t partitions = 0;
};
struct KafkaClientCounts {
  std::vector<TopicPartitions> assigned;          // held by this member, by topic
  std::vector<TopicPartitions> topic_partitions;  // the topic has, from metadata
  std::vector<std::pair<std::string, std::uint64_t>> commit_failures;  // by reason, every reason
  std::uint64_t rebalances = 0;  // assignments this member received
  std::vector<std::pair<std::string, std::uint64_t>> errors;  // by reason, every reason
};

// Everything at one moment, for the exposition and /readyz: the registry's
// counters (Registry::Read), then what the components' sources write
// (sources.h), each left as below while no source writes it.
struct Snapshot {
  std::array<std::uint64_t, kMessageResults> messages{};
  // By reason, in the order first seen; unreachable and dropped_reply always.
  std::vector<std::pair<std::string, std::uint64_t>> redis_errors;
  // By RedisResult, per bucket of kRedisDurationBounds plus +Inf, not cumulative.
  std::array<std::array<std::uint64_t, kRedisDurationBounds.size() + 1>, kRedisResults> redis_duration_buckets{};
  std::array<double, kRedisResults> redis_duration_sum_seconds{};
  // Per bucket of kMessageAgeBounds plus +Inf, not cumulative.
  std::array<std::uint64_t, kMessageAgeBounds.size() + 1> message_age_buckets{};
  double message_age_sum_seconds = 0;
  std::array<std::uint64_t, kConfigChanges> config_changes{};
  std::vector<PartitionLag> consumer_lag;  // by topic, then partition
  bool kafka_joined = false;

  // Whether Redis can be used, as whoever tracks its outages sees it.
  bool redis_up = false;
  std::string redis_down_reason = "redis is not connected yet";  // one line while down
  // Redis settings of a reload wait for their server.
  bool redis_settings_pending = false;
  // What the Redis Cluster client did to follow the cluster's slot map:
  // slot maps read, MOVED and ASK redirections followed.
  std::uint64_t redis_cluster_refreshes = 0;
  std::uint64_t redis_cluster_moved = 0;
  std::uint64_t redis_cluster_ask = 0;
  // The Kafka client's series are left out without it.
  std::optional<KafkaClientCounts> kafka_client;
  // How the requests to the configuration service stand: whether the latest
  // one worked (the series are left out without it), and the seconds since
  // the epoch at the end of the latest poll that worked.
  std::optional<bool> config_last_request_ok;
  std::optional<double> config_last_success_seconds;
  // The pipelined recorder's series are left out without it (SetPipelined).
  std::optional<PipelineCounts> pipeline;
};

class Registry {
 public:
  Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Turns counting on for the rest of the registry's life.
  void Enable() { enabled_.store(true); }
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }

  void CountMessage(MessageResult result);
  // The reason is folded to lower case; characters other than letters,
  // digits and '_' become '_'.
  void CountRedisError(std::string_view reason);
  // Adds each reason not counted yet with a count of 0, so that its series
  // exists from the first scrape on; folded as CountRedisError folds. Works
  // whether counting is on or not.
  void DeclareRedisErrorReasons(std::span<const std::string_view> reasons);
  void ObserveRedisCommand(std::chrono::nanoseconds took, RedisResult result);
  // A negative age (the producer's clock ahead of ours) counts as 0.
  void ObserveMessageAge(std::chrono::nanoseconds age);
  void CountConfigChange(ConfigChange change);
  // The pipelined recorder's series, in the snapshot only once SetPipelined
  // was called (the worker runs in that mode).
  void SetPipelined() { pipelined_.store(true); }
  void ObserveRecorderBatch(std::size_t messages);
  void CountRedisRoundTrip();

  // The state below is kept whether counting is on or not.
  // Replaces the whole list: partitions no longer assigned disappear.
  void SetConsumerLag(std::vector<PartitionLag> lags);
  // True once the consumer got an assignment (possibly empty) after joining.
  void SetKafkaJoined(bool joined);

  Snapshot Read() const;

 private:
  void AddRedisError(std::string_view reason, std::uint64_t n);

  std::atomic<bool> enabled_{false};
  std::array<std::atomic<std::uint64_t>, kMessageResults> messages_{};
  std::array<std::array<std::atomic<std::uint64_t>, kRedisDurationBounds.size() + 1>, kRedisResults>
      redis_duration_buckets_{};
  std::array<std::atomic<std::uint64_t>, kRedisResults> redis_duration_sum_ns_{};
  std::array<std::atomic<std::uint64_t>, kMessageAgeBounds.size() + 1> message_age_buckets_{};
  std::atomic<std::uint64_t> message_age_sum_ns_{0};
  std::array<std::atomic<std::uint64_t>, kConfigChanges> config_changes_{};
  std::atomic<bool> pipelined_{false};
  std::array<std::atomic<std::uint64_t>, kBatchMessagesBounds.size() + 1> batch_buckets_{};
  std::atomic<std::uint64_t> batch_messages_{0};
  std::atomic<std::uint64_t> round_trips_{0};

  mutable std::mutex mu_;  // guards the rest
  std::vector<std::pair<std::string, std::uint64_t>> redis_errors_;
  std::vector<PartitionLag> consumer_lag_;
  bool kafka_joined_ = false;
};

// Times one Redis command from construction to Stop(result) into registry;
// reads no clock without a registry or when counting is off. A timer never
// stopped observes nothing.
class RedisCommandTimer {
 public:
  explicit RedisCommandTimer(Registry* registry);
  RedisCommandTimer(const RedisCommandTimer&) = delete;
  RedisCommandTimer& operator=(const RedisCommandTimer&) = delete;
  void Stop(RedisResult result);

 private:
  Registry* registry_ = nullptr;  // set while running
  std::chrono::steady_clock::time_point start_;
};

}  // namespace metrics
