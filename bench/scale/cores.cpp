/*
 * Reads the cores the scheduler allows this process and deals them out from the front: masters,
 * mock, main, then workers.
 */
#include "bench/scale/cores.h"

#include <sched.h>

namespace bench_scale {

std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  // A failed call gives an empty list, which AssignCores turns down, as it needs at least two
  // cores.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  }
  return cores;
}

std::optional<RoleCores> AssignCores(const std::vector<int>& allowed, int masters, int workers) {
  if (masters < 0 || workers < 0 || allowed.size() < static_cast<std::size_t>(masters + workers + 2)) {
    return std::nullopt;
  }
  RoleCores cores;
  auto next = allowed.begin();
  cores.masters.assign(next, next + masters);
  next += masters;
  cores.mock = *next++;
  cores.main = *next++;
  cores.workers.assign(next, next + workers);
  return cores;
}

}  // namespace bench_scale
