#include "pkg/redis/pooled_client.h"

namespace redis {

PooledClient::PooledClient(Options options) : options_(options.WithDefaults()), pool_(options_) {}

std::pair<Reply, errors::Error> PooledClient::Do(std::span<const std::string_view> args) {
  auto [lease, err] = pool_.Acquire();
  if (err) return {{}, err};
  return lease->Command(args);
}

}  // namespace redis
