#include "pkg/redis/pooled_client.h"

#include "pkg/redis/connection_pool.h"

namespace redis {

PooledClient::PooledClient(Options options) : options_(options.WithDefaults()), pool_(std::make_unique<ConnectionPool>(options_)) {}

PooledClient::~PooledClient() = default;

int PooledClient::OpenConnections() const { return pool_->OpenCount(); }

[[nodiscard]] std::pair<Reply, errors::Error> PooledClient::Do(std::span<const std::string_view> args) {
  auto [lease, err] = pool_->Acquire();
  if (err) return {{}, err};
  return lease->Command(args);
}

}  // namespace redis
