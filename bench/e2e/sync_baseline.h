// The synchronous Redis limit: the recorder's commands for every message of
// a workload, one at a time on one plain connection, with nothing else.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "bench/e2e/plain_redis.h"
#include "bench/e2e/workload.h"
#include "platform/errors/errors.h"

namespace bench_e2e {

// Sends one command (its key second) and waits for its reply.
using SendCommand = std::function<errors::Error(std::span<const std::string_view>)>;

// Per message, with one score T (Unix seconds) and for each user u in list
// order: ZADD playUser_u T v ... for the other users v (left out when there
// are none), then EXPIRE playUser_u 172800. Stops at the first failure.
errors::Error RunSyncBaseline(const SendCommand& send, const Workload& workload);
// The same on one connection.
errors::Error RunSyncBaseline(PlainRedis& conn, const Workload& workload);

}  // namespace bench_e2e
