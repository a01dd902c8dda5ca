/*
 * Builds a client and hands it out only once Prove has passed; otherwise the caller gets null and
 * the error.
 */
#include "pkg/redis/proof.h"

namespace redis {

errors::Result<std::shared_ptr<PooledClient>> PingProof(const Options& options,
                                                       const std::shared_ptr<ClusterCounters>& counters) {
  auto client = std::make_shared<PooledClient>(options, counters);
  if (errors::Error err = client->Prove()) return {nullptr, err};
  return {std::move(client), errors::Error{}};
}

}  // namespace redis
