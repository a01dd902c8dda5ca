// Plain hiredis against a Redis Cluster: one connection to each master,
// every command sent to the master of its key's slot as one CLUSTER SLOTS
// read gave it. The cluster must not change while it is used: a MOVED or
// ASK comes back as the error it is.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/e2e/plain_redis.h"
#include "pkg/redis/slot_map.h"
#include "platform/errors/errors.h"

namespace bench_scale {

// The slots as CLUSTER SLOTS on seed ("host:port") tells them; kState when
// they are not all served.
errors::Result<redis::SlotMap> ReadSlots(const std::string& seed);

class ClusterPlain {
 public:
  // Reads the slots from seed ("host:port") and connects to every master;
  // kState when the slots are not all served.
  static errors::Result<std::unique_ptr<ClusterPlain>> Connect(const std::string& seed);

  // Sends one command whose key is args[1] and waits for its reply.
  errors::Error Command(std::span<const std::string_view> args);

  // DBSIZE summed over the masters.
  errors::Result<long long> DBSize();
  // FLUSHALL on every master.
  errors::Error FlushAll();

  const std::vector<std::string>& Masters() const { return masters_; }

 private:
  ClusterPlain() = default;

  std::vector<std::string> masters_;
  std::vector<std::unique_ptr<bench_e2e::PlainRedis>> conns_;  // one per master, in masters_ order
  std::vector<bench_e2e::PlainRedis*> by_slot_;
};

}  // namespace bench_scale
