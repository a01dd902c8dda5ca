#include "pkg/metrics/metrics.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <tuple>
#include <utility>

namespace metrics {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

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

Registry::Registry()
    : redis_errors_{{std::string(kRedisUnreachable), 0}, {std::string(kRedisDroppedReply), 0}} {}

void Registry::CountMessage(MessageResult result) {
  if (Enabled()) messages_[Index(result)].fetch_add(1, kRelaxed);
}

void Registry::CountRedisError(std::string_view reason) {
  if (!Enabled()) return;
  std::string label(reason);
  for (char& c : label) {
    const auto u = static_cast<unsigned char>(c);
    c = std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  // At most one failure per try and back-off step: the lock costs nothing here.
  std::lock_guard lock(mu_);
  const auto find = [this](std::string_view l) {
    return std::find_if(redis_errors_.begin(), redis_errors_.end(), [l](const auto& e) { return e.first == l; });
  };
  auto it = find(label);
  if (it == redis_errors_.end() && redis_errors_.size() >= kMaxRedisErrorReasons - 1) it = find(label = "other");
  if (it == redis_errors_.end()) {
    redis_errors_.emplace_back(std::move(label), 1);
  } else {
    ++it->second;
  }
}

void Registry::ObserveRedisCommand(std::chrono::nanoseconds took) {
  if (!Enabled()) return;
  const double seconds = std::chrono::duration<double>(took).count();
  const auto bucket = std::lower_bound(kRedisDurationBounds.begin(), kRedisDurationBounds.end(), seconds) -
                      kRedisDurationBounds.begin();
  redis_duration_buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, kRelaxed);
  redis_duration_sum_ns_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0)), kRelaxed);
}

void Registry::CountConfigChange(ConfigChange change) {
  if (Enabled()) config_changes_[Index(change)].fetch_add(1, kRelaxed);
}

void Registry::SetRedisStateSource(std::function<RedisState()> source) {
  std::lock_guard lock(mu_);
  redis_state_ = std::move(source);
}

void Registry::SetRedisSettingsPendingSource(std::function<bool()> source) {
  std::lock_guard lock(mu_);
  redis_settings_pending_ = std::move(source);
}

void Registry::SetRedisClusterSource(std::function<RedisClusterCounts()> source) {
  std::lock_guard lock(mu_);
  redis_cluster_ = std::move(source);
}

void Registry::SetConsumerLag(std::vector<PartitionLag> lags) {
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
  for (std::size_t i = 0; i < out.redis_duration_buckets.size(); ++i) {
    out.redis_duration_buckets[i] = redis_duration_buckets_[i].load(kRelaxed);
  }
  out.redis_duration_sum_seconds = static_cast<double>(redis_duration_sum_ns_.load(kRelaxed)) / 1e9;
  for (std::size_t i = 0; i < kConfigChanges; ++i) out.config_changes[i] = config_changes_[i].load(kRelaxed);
  std::function<RedisState()> redis_state;
  std::function<bool()> redis_settings_pending;
  std::function<RedisClusterCounts()> redis_cluster;
  {
    std::lock_guard lock(mu_);
    out.redis_errors = redis_errors_;
    out.consumer_lag = consumer_lag_;
    out.kafka_joined = kafka_joined_;
    redis_state = redis_state_;
    redis_settings_pending = redis_settings_pending_;
    redis_cluster = redis_cluster_;
  }
  // Outside the lock: the sources take locks of their own.
  const RedisState redis = redis_state ? redis_state() : RedisState{false, "redis is not connected yet"};
  out.redis_up = redis.up;
  out.redis_down_reason = redis.up ? std::string() : redis.reason;
  out.redis_settings_pending = redis_settings_pending && redis_settings_pending();
  if (redis_cluster) out.redis_cluster = redis_cluster();
  return out;
}

RedisCommandTimer::RedisCommandTimer(Registry* registry) {
  if (registry != nullptr && registry->Enabled()) {
    registry_ = registry;
    start_ = std::chrono::steady_clock::now();
  }
}

void RedisCommandTimer::Stop() {
  if (registry_ == nullptr) return;
  Registry* const registry = std::exchange(registry_, nullptr);
  registry->ObserveRedisCommand(std::chrono::steady_clock::now() - start_);
}

}  // namespace metrics
