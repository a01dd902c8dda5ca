// Cores of their own for the roles of a pipelined run on a cluster: each
// master, this process's threads (the mock cluster and the producer's
// client), its main thread (producing, then polling), and each worker; a
// plain connection's thread takes the core of the worker of its number.
#pragma once

#include <optional>
#include <vector>

namespace bench_scale {

struct RoleCores {
  std::vector<int> masters;
  int mock = 0;
  int main = 0;
  std::vector<int> workers;
};

// The cores this process may run on, in order.
std::vector<int> AllowedCores();

// The first masters + workers + 2 of allowed, each for one role; none when
// there are fewer.
std::optional<RoleCores> AssignCores(const std::vector<int>& allowed, int masters, int workers);

}  // namespace bench_scale
