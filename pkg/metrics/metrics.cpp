/*
 * Keeps the process-wide counts and hands them out as one snapshot. Writers first check a flag and
 * return if counting is off; then they bump an atomic or, for error reasons, take the mutex. The
 * setters for lag, group state and Redis sources store their value whether or not counting is on.
 * A read loads the atomics, copies the guarded part under the mutex, and calls the Redis sources
 * only after releasing it.
 */
#include "pkg/metrics/metrics.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <tuple>
#include <utility>

namespace metrics {
namespace {

// Enough for the counters: fetch_add loses no increment under any ordering, and no other data is
// published through them.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The one instance lives in State(); the counters need no lock, the rest is
// guarded by mu.
struct Registry {
  std::atomic<bool> enabled{false};
  std::array<std::atomic<std::uint64_t>, kMessageResults> messages{};
  // One slot more than there are bounds, for durations above the last one.
  std::array<std::atomic<std::uint64_t>, kRedisDurationBounds.size() + 1> redis_duration_buckets{};
  // Whole nanoseconds, so that adding is a single integer fetch_add without rounding; Read()
  // converts to seconds.
  std::atomic<std::uint64_t> redis_duration_sum_ns{0};
  std::array<std::atomic<std::uint64_t>, kConfigChanges> config_changes{};

  std::mutex mu;
  // Both reasons are present from the start, so their series exist at zero before anything fails.
  // They also take two of the kMaxRedisErrorReasons places.
  std::vector<std::pair<std::string, std::uint64_t>> redis_errors = {{std::string(kRedisUnreachable), 0},
                                                                      {std::string(kRedisDroppedReply), 0}};
  std::function<RedisState()> redis_state;
  std::function<bool()> redis_settings_pending;
  std::function<RedisClusterCounts()> redis_cluster;
  std::vector<PartitionLag> consumer_lag;
  bool kafka_joined = false;
};

Registry& State() {
  // Never destroyed: threads may count while the process ends.
  static Registry* const state = new Registry();
  return *state;
}

// The result is used as an array index without a check. kCount must not be passed: the arrays have
// exactly that many elements, so it would point one past the end.
template <class Enum>
std::size_t Index(Enum e) {
  return static_cast<std::size_t>(e);
}

}  // namespace

std::string_view Name(MessageResult result) {
  switch (result) {
    case MessageResult::kRecorded:
      return "recorded";
    case MessageResult::kBadJSON:
      return "bad_json";
    case MessageResult::kNoUsers:
      return "no_users";
    case MessageResult::kTooManyUsers:
      return "too_many_users";
    // Listed instead of a default label, so that compilers which check switches over enums can
    // warn when a new result has no name here.
    case MessageResult::kCount:
      break;
  }
  return "unknown";
}

std::string_view Name(ConfigChange change) {
  switch (change) {
    case ConfigChange::kApplied:
      return "applied";
    case ConfigChange::kRejected:
      return "rejected";
    case ConfigChange::kCount:
      break;
  }
  return "unknown";
}

void Enable() { State().enabled.store(true); }

bool Enabled() { return State().enabled.load(kRelaxed); }

void CountMessage(MessageResult result) {
  Registry& s = State();
  if (s.enabled.load(kRelaxed)) s.messages[Index(result)].fetch_add(1, kRelaxed);
}

void CountRedisError(std::string_view reason) {
  Registry& s = State();
  if (!s.enabled.load(kRelaxed)) return;
  std::string label(reason);
  for (char& c : label) {
    // isalnum and tolower are undefined for negative values other than EOF, which a plain char
    // above 127 can be; hence the cast. "no-auth x" becomes "no_auth_x".
    const auto u = static_cast<unsigned char>(c);
    c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  // At most one failure per try and back-off step: the lock costs nothing here.
  std::lock_guard lock(s.mu);
  const auto find = [&s](std::string_view l) {
    return std::find_if(s.redis_errors.begin(), s.redis_errors.end(), [l](const auto& e) { return e.first == l; });
  };
  auto it = find(label);
  // The last place is kept for "other". With 23 reasons listed, a new one is renamed and appended
  // as the 24th, and later newcomers find that entry; reasons already listed keep their own count.
  // The assignment inside the call matters, since the insertion below uses the changed label.
  if (it == s.redis_errors.end() && s.redis_errors.size() >= kMaxRedisErrorReasons - 1) it = find(label = "other");
  if (it == s.redis_errors.end()) {
    s.redis_errors.emplace_back(std::move(label), 1);
  } else {
    ++it->second;
  }
}

void ObserveRedisCommand(std::chrono::nanoseconds took) {
  Registry& s = State();
  if (!s.enabled.load(kRelaxed)) return;
  const double seconds = std::chrono::duration<double>(took).count();
  // lower_bound finds the first bound that is not less than the duration, which matches the
  // inclusive le label: 100us falls in bucket 0, 101us in bucket 1. Anything above 5 s yields the
  // end position, 15, which is the extra slot.
  const auto bucket = std::lower_bound(kRedisDurationBounds.begin(), kRedisDurationBounds.end(), seconds) -
                      kRedisDurationBounds.begin();
  s.redis_duration_buckets[static_cast<std::size_t>(bucket)].fetch_add(1, kRelaxed);
  // A negative duration would wrap to a huge number when made unsigned, so it adds 0 to the sum;
  // it still counts in the first bucket.
  s.redis_duration_sum_ns.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0)), kRelaxed);
}

void SetRedisStateSource(std::function<RedisState()> source) {
  Registry& s = State();
  std::lock_guard lock(s.mu);
  s.redis_state = std::move(source);
}

void SetRedisSettingsPendingSource(std::function<bool()> source) {
  Registry& s = State();
  std::lock_guard lock(s.mu);
  s.redis_settings_pending = std::move(source);
}

void SetRedisClusterSource(std::function<RedisClusterCounts()> source) {
  Registry& s = State();
  std::lock_guard lock(s.mu);
  s.redis_cluster = std::move(source);
}

void CountConfigChange(ConfigChange change) {
  Registry& s = State();
  if (s.enabled.load(kRelaxed)) s.config_changes[Index(change)].fetch_add(1, kRelaxed);
}

void SetConsumerLag(std::vector<PartitionLag> lags) {
  // Sorted before the lock is taken, to hold it only for the move. The order is the one Snapshot
  // promises for consumer_lag.
  std::sort(lags.begin(), lags.end(), [](const PartitionLag& a, const PartitionLag& b) {
    return std::tie(a.topic, a.partition) < std::tie(b.topic, b.partition);
  });
  Registry& s = State();
  std::lock_guard lock(s.mu);
  s.consumer_lag = std::move(lags);
}

void SetKafkaJoined(bool joined) {
  Registry& s = State();
  std::lock_guard lock(s.mu);
  s.kafka_joined = joined;
}

RedisCommandTimer::RedisCommandTimer() {
  // The decision is made once, here: a timer built while counting is off stays idle even if
  // counting starts before Stop().
  if (Enabled()) {
    start_ = std::chrono::steady_clock::now();
    running_ = true;
  }
}

void RedisCommandTimer::Stop() {
  if (!running_) return;
  // Cleared first, so that the destructor after an explicit Stop() does not observe the command a
  // second time.
  running_ = false;
  ObserveRedisCommand(std::chrono::steady_clock::now() - start_);
}

Snapshot Read() {
  Registry& s = State();
  Snapshot out;
  // The atomics are loaded one by one while other threads may add, so each value is right by
  // itself, but the sum may include a command that the buckets do not yet.
  for (std::size_t i = 0; i < kMessageResults; ++i) out.messages[i] = s.messages[i].load(kRelaxed);
  for (std::size_t i = 0; i < out.redis_duration_buckets.size(); ++i) {
    out.redis_duration_buckets[i] = s.redis_duration_buckets[i].load(kRelaxed);
  }
  out.redis_duration_sum_seconds = static_cast<double>(s.redis_duration_sum_ns.load(kRelaxed)) / 1e9;
  for (std::size_t i = 0; i < kConfigChanges; ++i) out.config_changes[i] = s.config_changes[i].load(kRelaxed);
  // Copies, so that a setter replacing a source meanwhile cannot destroy the function while it
  // runs here.
  std::function<RedisState()> redis_state;
  std::function<bool()> redis_settings_pending;
  std::function<RedisClusterCounts()> redis_cluster;
  {
    std::lock_guard lock(s.mu);
    out.redis_errors = s.redis_errors;
    out.consumer_lag = s.consumer_lag;
    out.kafka_joined = s.kafka_joined;
    redis_state = s.redis_state;
    redis_settings_pending = s.redis_settings_pending;
    redis_cluster = s.redis_cluster;
  }
  // Outside the lock: the sources take locks of their own.
  const RedisState redis = redis_state ? redis_state() : RedisState{false, "redis is not connected yet"};
  out.redis_up = redis.up;
  // A reason is passed on only while Redis is down, whatever text the source leaves in it while
  // up.
  out.redis_down_reason = redis.up ? std::string() : redis.reason;
  // An empty std::function throws when called, so it is tested first; without a source the answer
  // is false.
  out.redis_settings_pending = redis_settings_pending && redis_settings_pending();
  if (redis_cluster) out.redis_cluster = redis_cluster();
  return out;
}

}  // namespace metrics
