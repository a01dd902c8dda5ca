#include "pkg/redis/proof.h"

namespace redis {

errors::Result<std::shared_ptr<PooledClient>> PingProof(const Options& options) {
  auto client = std::make_shared<PooledClient>(options);
  if (errors::Error err = client->Prove()) return {nullptr, err};
  return {std::move(client), errors::Error{}};
}

}  // namespace redis
