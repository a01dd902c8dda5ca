/*
 * Keeps the worker's counts while many threads add to them, and copies them out for a scrape. The
 * counting methods return at once until the registry is enabled; after that most of them add to
 * relaxed atomics, while Redis error reasons, the lag list and the joined flag go through one
 * mutex. Read loads the atomics one after another and then copies the guarded state, so a count
 * made meanwhile may show in one field and not yet in another. RedisCommandTimer feeds the
 * duration histogram through ObserveRedisCommand.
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

// Enough because each counter stands alone: no increment is lost, and no reader infers from one
// counter what another must hold.
constexpr auto kRelaxed = std::memory_order_relaxed;

template <class Enum>
std::size_t Index(Enum e) {
  // The result indexes arrays sized by kCount, so kCount itself must not be passed to a counting
  // method.
  return static_cast<std::size_t>(e);
}

// Counts one observation into its bucket (upper bounds inclusive) and the sum.
template <std::size_t N>
void Observe(std::chrono::nanoseconds took, const std::array<double, N>& bounds,
             std::array<std::atomic<std::uint64_t>, N + 1>& buckets, std::atomic<std::uint64_t>& sum_ns) {
  // Must come before the cast to unsigned below, where a negative duration would wrap to a huge
  // sum.
  took = std::max(took, std::chrono::nanoseconds(0));
  const double seconds = std::chrono::duration<double>(took).count();
  // Finds the first bound not below the value. Among the Redis bounds 3 ms gives index 7 (0.005);
  // 12 s is past them all and gives 18, the +Inf bucket.
  const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin();
  buckets[static_cast<std::size_t>(bucket)].fetch_add(1, kRelaxed);
  sum_ns.fetch_add(static_cast<std::uint64_t>(took.count()), kRelaxed);
}

template <std::size_t N>
std::array<std::uint64_t, N> Load(const std::array<std::atomic<std::uint64_t>, N>& values) {
  std::array<std::uint64_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = values[i].load(kRelaxed);
  return out;
}

}  // namespace

std::string_view Name(MessageResult result) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when one is added.
  switch (result) {
    case MessageResult::kRecorded:
      return "recorded";
    case MessageResult::kBadJSON:
      return "bad_json";
    case MessageResult::kNoUsers:
      return "no_users";
    case MessageResult::kTooManyUsers:
      return "too_many_users";
    case MessageResult::kPartial:
      return "partial";
    case MessageResult::kCount:
      break;
  }
  return "unknown";
}

std::string_view Name(RedisResult result) {
  switch (result) {
    case RedisResult::kAnswered:
      return "answered";
    case RedisResult::kFailed:
      return "failed";
    case RedisResult::kCount:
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

// These two reasons start at 0, so their series exist before the first error.
Registry::Registry()
    : redis_errors_{{std::string(kRedisUnreachable), 0}, {std::string(kRedisDroppedReply), 0}} {}

void Registry::CountMessage(MessageResult result) {
  if (Enabled()) messages_[Index(result)].fetch_add(1, kRelaxed);
}

void Registry::CountRedisError(std::string_view reason) {
  if (Enabled()) AddRedisError(reason, 1);
}

void Registry::DeclareRedisErrorReasons(std::span<const std::string_view> reasons) {
  // Adding 0 creates a missing reason and leaves the count of a known one as it is.
  for (std::string_view reason : reasons) AddRedisError(reason, 0);
}

void Registry::AddRedisError(std::string_view reason, std::uint64_t n) {
  std::string label(reason);
  for (char& c : label) {
    // The character functions are undefined for negative values, which a plain char may hold.
    const auto u = static_cast<unsigned char>(c);
    c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  // At most one failure per try and back-off step: the lock costs nothing here.
  std::lock_guard lock(mu_);
  const auto find = [this](std::string_view l) {
    return std::find_if(redis_errors_.begin(), redis_errors_.end(), [l](const auto& e) { return e.first == l; });
  };
  auto it = find(label);
  // The last place is kept for "other". With 23 reasons listed, a new one is counted as "other",
  // which is added as the 24th if missing; known reasons still match above. Assigning label also
  // gives the entry its name if it is created below.
  if (it == redis_errors_.end() && redis_errors_.size() >= kMaxRedisErrorReasons - 1) it = find(label = "other");
  if (it == redis_errors_.end()) {
    redis_errors_.emplace_back(std::move(label), n);
  } else {
    it->second += n;
  }
}

void Registry::ObserveRedisCommand(std::chrono::nanoseconds took, RedisResult result) {
  if (!Enabled()) return;
  Observe(took, kRedisDurationBounds, redis_duration_buckets_[Index(result)], redis_duration_sum_ns_[Index(result)]);
}

void Registry::ObserveMessageAge(std::chrono::nanoseconds age) {
  if (!Enabled()) return;
  Observe(age, kMessageAgeBounds, message_age_buckets_, message_age_sum_ns_);
}

void Registry::CountConfigChange(ConfigChange change) {
  if (Enabled()) config_changes_[Index(change)].fetch_add(1, kRelaxed);
}

void Registry::ObserveRecorderBatch(std::size_t messages) {
  if (!Enabled()) return;
  const auto n = static_cast<double>(messages);
  // The same bucket rule as Observe, on a plain number: 3 messages go to the bucket for 4, 5000 to
  // +Inf.
  const auto bucket = std::lower_bound(kBatchMessagesBounds.begin(), kBatchMessagesBounds.end(), n) -
                      kBatchMessagesBounds.begin();
  batch_buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, kRelaxed);
  batch_messages_.fetch_add(messages, kRelaxed);
}

void Registry::CountRedisRoundTrip() {
  if (Enabled()) round_trips_.fetch_add(1, kRelaxed);
}

void Registry::SetConsumerLag(std::vector<PartitionLag> lags) {
  // Sorted before the lock is taken, so that counting and scrapes do not wait for it.
  std::sort(lags.begin(), lags.end(), [](const PartitionLag& a, const PartitionLag& b) {
    return std::tie(a.topic, a.partition) < std::tie(b.topic, b.partition);
  });
  std::lock_guard lock(mu_);
  consumer_lag_ = std::move(lags);
}

void Registry::SetKafkaJoined(bool joined) {
  std::lock_guard lock(mu_);
  kafka_joined_ = joined;
}

Snapshot Registry::Read() const {
  Snapshot out;
  for (std::size_t i = 0; i < kMessageResults; ++i) out.messages[i] = messages_[i].load(kRelaxed);
  for (std::size_t r = 0; r < kRedisResults; ++r) {
    out.redis_duration_buckets[r] = Load(redis_duration_buckets_[r]);
    // Sums are kept as whole nanoseconds, which add up atomically without rounding, and become
    // seconds here: 1500000 gives 0.0015.
    out.redis_duration_sum_seconds[r] = static_cast<double>(redis_duration_sum_ns_[r].load(kRelaxed)) / 1e9;
  }
  out.message_age_buckets = Load(message_age_buckets_);
  out.message_age_sum_seconds = static_cast<double>(message_age_sum_ns_.load(kRelaxed)) / 1e9;
  for (std::size_t i = 0; i < kConfigChanges; ++i) out.config_changes[i] = config_changes_[i].load(kRelaxed);
  if (pipelined_.load()) {
    out.pipeline = PipelineCounts{Load(batch_buckets_), batch_messages_.load(kRelaxed), round_trips_.load(kRelaxed)};
  }
  // Taken after the atomics are read, as the lock is needed for the copies below alone.
  std::lock_guard lock(mu_);
  out.redis_errors = redis_errors_;
  out.consumer_lag = consumer_lag_;
  out.kafka_joined = kafka_joined_;
  return out;
}

RedisCommandTimer::RedisCommandTimer(Registry* registry) {
  // Decided once, here: a timer built while counting is off stays idle even if counting is turned
  // on before Stop.
  if (registry != nullptr && registry->Enabled()) {
    registry_ = registry;
    start_ = std::chrono::steady_clock::now();
  }
}

void RedisCommandTimer::Stop(RedisResult result) {
  if (registry_ == nullptr) return;
  // Clearing the pointer makes a second Stop do nothing, so a command is observed at most once.
  Registry* const registry = std::exchange(registry_, nullptr);
  registry->ObserveRedisCommand(std::chrono::steady_clock::now() - start_, result);
}

}  // namespace metrics
