// The age of messages at a steady rate: from the moment each is handed to
// the producer to the moment its first key is seen on the Redis server.
#pragma once

#include <string>
#include <vector>

#include "bench/e2e/workload.h"
#include "platform/errors/errors.h"

namespace testsupport {
class Stack;
}

namespace bench_e2e {

struct AgeOptions {
  int rate = 200;  // messages per second
  std::string redis_host = "127.0.0.1";
  int redis_port = 0;
};

// Produces the workload's messages one at a time at options.rate while a
// thread of its own polls, on a connection of its own, for the first key
// of each message produced and not yet seen. Returns the ages in
// milliseconds, in message order.
errors::Result<std::vector<double>> MeasureAges(testsupport::Stack& stack, const Workload& workload,
                                                const AgeOptions& options);

// The value below which a share q (0..1) of the values lie (nearest rank).
double Quantile(std::vector<double> values, double q);

}  // namespace bench_e2e
