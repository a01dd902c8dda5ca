/*
 * Keeps one Holder for the process and passes the free functions on to it. Both Init forms go
 * through SettingsOptions, which turns the raw settings into Options within bounds. Client may
 * wait for an Init under way, while RetryAfter and Covered use TryClient and go on without a
 * client when it gives nullptr.
 */
#include "pkg/redis/redis.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace redis {
namespace {

// The language builds it once, on first use, even when several threads arrive together.
Holder& holder() {
  static Holder h;
  return h;
}

// Bounds that keep the conversions below defined for any setting.
constexpr std::int64_t kMaxPoolSize = 1 << 20;
// A year is about 3.2e16 ns, which still fits in 64 bits.
constexpr std::int64_t kMaxTimeoutSeconds = 365LL * 24 * 3600;

Options SettingsOptions(std::string_view addr, std::string_view password, std::int64_t db, std::int64_t pool_size,
                        std::int64_t pool_timeout, std::span<const std::string> cluster, const Security& security) {
  Options options;
  options.username = security.username;
  options.tls = security.tls;
  options.addr = std::string(addr);
  options.cluster.assign(cluster.begin(), cluster.end());
  options.password = std::string(password);
  options.db = db;
  // Clamped as 64-bit before the cast: -5 becomes 0, the default, and 5000000000 becomes 1048576
  // instead of overflowing int.
  options.pool_size = static_cast<int>(std::clamp<std::int64_t>(pool_size, 0, kMaxPoolSize));
  options.read_timeout = std::chrono::seconds(std::clamp<std::int64_t>(pool_timeout, 0, kMaxTimeoutSeconds));
  return options;
}

}  // namespace

errors::Error Init(std::string_view addr, std::string_view password, std::int64_t db,
                   std::int64_t pool_size, std::int64_t pool_timeout, std::span<const std::string> cluster,
                   const Security& security) {
  return holder().Init(SettingsOptions(addr, password, db, pool_size, pool_timeout, cluster, security));
}

errors::Error InitOrKeepTrying(std::string_view addr, std::string_view password, std::int64_t db,
                               std::int64_t pool_size, std::int64_t pool_timeout, std::span<const std::string> cluster,
                               Holder::Reports reports, const Security& security) {
  return holder().InitOrKeepTrying(SettingsOptions(addr, password, db, pool_size, pool_timeout, cluster, security),
                                   std::move(reports));
}

std::shared_ptr<PooledClient> Client() { return holder().Client(); }

bool SettingsPending() { return holder().SettingsPending(); }

std::chrono::milliseconds RetryAfter(std::chrono::milliseconds backoff) {
  const std::shared_ptr<PooledClient> client = holder().TryClient();
  // During a fail-over a backoff of 5 s is cut to 250 ms, while one of 100 ms stays.
  return client != nullptr && client->AwaitsFailover() ? std::min(backoff, kFailoverPoll) : backoff;
}

const ClusterCounters& HolderCounters() { return holder().Counters(); }

bool Covered() {
  const std::shared_ptr<PooledClient> client = holder().TryClient();
  return client == nullptr || client->Covered();
}

}  // namespace redis
