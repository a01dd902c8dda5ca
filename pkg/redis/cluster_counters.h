// What a cluster client did to follow the cluster's slot map, counted for
// the metrics: map refreshes, MOVED and ASK redirections. Safe from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace redis {

class ClusterCounters {
 public:
  void CountRefresh() { refreshes_.fetch_add(1, std::memory_order_relaxed); }
  void CountMoved() { moved_.fetch_add(1, std::memory_order_relaxed); }
  void CountAsk() { ask_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t Refreshes() const { return refreshes_.load(std::memory_order_relaxed); }
  std::uint64_t Moved() const { return moved_.load(std::memory_order_relaxed); }
  std::uint64_t Ask() const { return ask_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> refreshes_{0};
  std::atomic<std::uint64_t> moved_{0};
  std::atomic<std::uint64_t> ask_{0};
};

}  // namespace redis
