// What makes a client fit to become the current one: built from the
// settings and shown to serve. The holder runs the proof for every Init and
// every background try; the client's own Prove tells one server (PING) from
// a cluster (every master answers, every slot covered).
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/options.h"
#include "pkg/redis/pooled_client.h"
#include "platform/errors/errors.h"

namespace redis {

// The proven client, counting its cluster work in the counters given, or the
// error that shows it cannot serve (and nullptr). May block for as long as
// the client's dial and read time-outs allow; runs on whichever thread asks,
// so it must be safe to call from any.
using Proof = std::function<errors::Result<std::shared_ptr<PooledClient>>(
    const Options&, const std::shared_ptr<ClusterCounters>&)>;

// A pooled client that passed its own proof (PooledClient::Prove: PING
// answered; for a cluster, every slot covered and PING answered by every
// master); that proof's error unchanged otherwise.
errors::Result<std::shared_ptr<PooledClient>> PingProof(const Options& options,
                                                       const std::shared_ptr<ClusterCounters>& counters);

}  // namespace redis
