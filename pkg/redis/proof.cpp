/*
 * Builds a client from the settings and hands it out only if its own proof succeeds.
 */
#include "pkg/redis/proof.h"

namespace redis {

[[nodiscard]] std::pair<std::shared_ptr<PooledClient>, errors::Error> PingProof(const Options& options) {
  auto client = std::make_shared<PooledClient>(options);
  if (errors::Error err = client->Prove()) return {nullptr, err};
  return {std::move(client), errors::Error{}};
}

}  // namespace redis
