// The worker's counters and gauges, and what /readyz reads.
//
// Everything here is process-wide and safe to call from any thread. Until
// Enable() (the admin listener calls it once it listens) every call returns
// at once, so a worker without the listener pays one relaxed load per call.
// Counting itself is lock-free and allocates nothing; only the lag list and
// the outage reason, which change seldom, sit behind a lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metrics {

// How the recorder ended with one message.
// kCount stays last: it is the number of results, and sizes every array of them.
enum class MessageResult { kRecorded, kBadJSON, kNoUsers, kTooManyUsers, kCount };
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

// Upper bounds of the Redis command duration buckets, in seconds; an
// implicit +Inf bucket follows.
inline constexpr std::array<double, 15> kRedisDurationBounds = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

// Turns counting on for the rest of the process.
void Enable();
bool Enabled();

void CountMessage(MessageResult result);
// The reason is folded to lower case; characters other than letters, digits
// and '_' become '_'.
void CountRedisError(std::string_view reason);
void ObserveRedisCommand(std::chrono::nanoseconds took);
// Whether Redis can be used, as whoever tracks its outages sees it.
struct RedisState {
  bool up = false;
  std::string reason;  // one line while down
};
// Where tablemates_redis_up and /readyz read the Redis state, at every
// scrape and probe; it must be safe to call from any thread. Until one is
// set Redis counts as down, "redis is not connected yet".
void SetRedisStateSource(std::function<RedisState()> source);
// Where tablemates_redis_settings_pending reads whether Redis settings of a
// reload still wait for their server, at every scrape; it must be safe to
// call from any thread. Until one is set: not pending.
void SetRedisSettingsPendingSource(std::function<bool()> source);
// What the Redis Cluster client did to follow the cluster's slot map.
struct RedisClusterCounts {
  std::uint64_t refreshes = 0;  // slot maps read
  std::uint64_t moved = 0;      // MOVED redirections followed
  std::uint64_t ask = 0;        // ASK redirections followed
};
// Where tablemates_redis_cluster_refreshes_total and
// tablemates_redis_cluster_redirections_total read their counts, at every
// scrape; it must be safe to call from any thread. Until one is set: zeros.
void SetRedisClusterSource(std::function<RedisClusterCounts()> source);
void CountConfigChange(ConfigChange change);
// Replaces the whole list: partitions no longer assigned disappear.
void SetConsumerLag(std::vector<PartitionLag> lags);
// True once the consumer got an assignment (possibly empty) after joining.
void SetKafkaJoined(bool joined);

// Times one Redis command from construction to Stop() (or destruction);
// reads no clock when counting is off.
class RedisCommandTimer {
 public:
  RedisCommandTimer();
  ~RedisCommandTimer() { Stop(); }
  RedisCommandTimer(const RedisCommandTimer&) = delete;
  RedisCommandTimer& operator=(const RedisCommandTimer&) = delete;
  void Stop();

 private:
  std::chrono::steady_clock::time_point start_;
  bool running_ = false;
};

// Everything at one moment, for the exposition and /readyz.
struct Snapshot {
  std::array<std::uint64_t, kMessageResults> messages{};
  // By reason, in the order first seen; unreachable and dropped_reply always.
  std::vector<std::pair<std::string, std::uint64_t>> redis_errors;
  bool redis_up = false;
  std::string redis_down_reason;
  bool redis_settings_pending = false;
  RedisClusterCounts redis_cluster;
  // Per bucket of kRedisDurationBounds plus +Inf, not cumulative.
  std::array<std::uint64_t, kRedisDurationBounds.size() + 1> redis_duration_buckets{};
  double redis_duration_sum_seconds = 0;
  std::array<std::uint64_t, kConfigChanges> config_changes{};
  std::vector<PartitionLag> consumer_lag;  // by topic, then partition
  bool kafka_joined = false;
};
Snapshot Read();

}  // namespace metrics
