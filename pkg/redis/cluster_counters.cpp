#include "pkg/redis/cluster_counters.h"

namespace redis {

ClusterCounts ClusterCounters::Read() const {
  return ClusterCounts{refreshes_.load(std::memory_order_relaxed), moved_.load(std::memory_order_relaxed),
                       ask_.load(std::memory_order_relaxed)};
}

ClusterCounters& HolderClusterCounters() {
  // Never destroyed: clients may count while the process ends.
  static ClusterCounters* const counters = new ClusterCounters();
  return *counters;
}

ClusterCounts ReadClusterCounts() { return HolderClusterCounters().Read(); }

}  // namespace redis
