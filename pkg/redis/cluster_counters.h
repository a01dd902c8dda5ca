// What the cluster clients did to follow the cluster's slot map, counted for
// the metrics: map refreshes, MOVED and ASK redirections.
#pragma once

#include <atomic>
#include <cstdint>

namespace redis {

struct ClusterCounts {
  std::uint64_t refreshes = 0;
  std::uint64_t moved = 0;
  std::uint64_t ask = 0;
};

class ClusterCounters {
 public:
  void CountRefresh() { refreshes_.fetch_add(1, std::memory_order_relaxed); }
  void CountMoved() { moved_.fetch_add(1, std::memory_order_relaxed); }
  void CountAsk() { ask_.fetch_add(1, std::memory_order_relaxed); }
  ClusterCounts Read() const;

 private:
  std::atomic<std::uint64_t> refreshes_{0};
  std::atomic<std::uint64_t> moved_{0};
  std::atomic<std::uint64_t> ask_{0};
};

// The counters of the cluster clients the holder makes. Safe from any thread.
ClusterCounters& HolderClusterCounters();
ClusterCounts ReadClusterCounts();

}  // namespace redis
