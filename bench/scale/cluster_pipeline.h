// Plain pipelined hiredis against a Redis Cluster: one connection to each
// master. A phase appends every command to the connection of its key's
// master, in order, writes every master's share, then reads every reply,
// master by master. As with ClusterPlain the cluster must not change while
// it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/e2e/workload.h"
#include "pkg/redis/hiredis_handles.h"
#include "platform/errors/errors.h"

namespace bench_scale {

// Commands of one round trip, each with its key second.
using Commands = std::vector<std::vector<std::string>>;
using SendPhase = std::function<errors::Error(const Commands&)>;

class ClusterPipeline {
 public:
  static errors::Result<std::unique_ptr<ClusterPipeline>> Connect(const std::string& seed);

  // One pipeline per master that has commands. Every reply is read; the
  // first error reply, or the failure of a connection, is the result.
  errors::Error Send(const Commands& commands);

 private:
  struct Master {
    redis::ContextPtr ctx;
    std::string addr;
    int pending = 0;
  };

  ClusterPipeline() = default;
  errors::Error WriteAll(Master& m);
  errors::Error ReadReplies(Master& m);

  std::vector<Master> masters_;
  std::vector<std::uint16_t> by_slot_;  // index into masters_
  std::vector<const char*> argv_;
  std::vector<size_t> lens_;
};

// What the pipelined recorder sends, with nothing else: the workload in
// batches of batch_messages messages, each two phases with one score T
// (Unix seconds): every ZADD playUser_u T v ... of the batch in message
// order (for each user u in list order, the others as members; none for a
// user named alone), then EXPIRE playUser_u 172800 once per distinct key in
// the order first named. Stops at the first failure.
errors::Error RunPipelinedBaseline(const SendPhase& send, const bench_e2e::Workload& workload, int batch_messages);

}  // namespace bench_scale
