#include "pkg/redis/redis.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace redis {
namespace {

struct Holder {
  std::shared_mutex mu;
  std::shared_ptr<PooledClient> current;
};

Holder& holder() {
  static Holder h;
  return h;
}

// Bounds that keep the conversions below defined for any setting.
constexpr std::int64_t kMaxPoolSize = 1 << 20;
constexpr std::int64_t kMaxTimeoutSeconds = 365LL * 24 * 3600;

}  // namespace

errors::Error Init(std::string_view addr, std::string_view password, std::int64_t db,
                   std::int64_t pool_size, std::int64_t pool_timeout) {
  Holder& h = holder();
  std::unique_lock lock(h.mu);
  Options options;
  options.addr = std::string(addr);
  options.password = std::string(password);
  options.db = db;
  options.pool_size = static_cast<int>(std::clamp<std::int64_t>(pool_size, 0, kMaxPoolSize));
  options.read_timeout = std::chrono::seconds(std::clamp<std::int64_t>(pool_timeout, 0, kMaxTimeoutSeconds));
  auto client = std::make_shared<PooledClient>(std::move(options));
  if (auto err = client->Ping()) return err;
  h.current = std::move(client);
  return {};
}

std::shared_ptr<PooledClient> Client() {
  Holder& h = holder();
  std::shared_lock lock(h.mu);
  return h.current;
}

}  // namespace redis
