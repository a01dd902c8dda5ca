// The bounded queue of finished lines between the callers and the writer.
//
// Many callers, one writer; callers wait while it is full, the writer takes
// everything queued at once. Putting a thread to sleep and waking it costs
// system calls and, worse, tens of microseconds before it runs again, in
// which a busy caller fills the queue. So under load neither side sleeps:
// after a large batch the writer polls for the next one for a short while,
// and a caller that finds the queue full polls for a free place before it
// sleeps. A caller wakes the writer only when the writer sleeps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace logs::detail {

class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    lines_.reserve(capacity_);
  }
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Waits while the queue is full.
  void Push(std::string line);

  // Waits while the queue is empty, then swaps every queued line into out
  // (out's old lines are dropped).
  void TakeAll(std::vector<std::string>& out);

  std::size_t Capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable writer_cv_;
  std::condition_variable callers_cv_;
  std::vector<std::string> lines_;    // guarded by mu_
  std::atomic<std::size_t> size_{0};  // lines_.size(), polled without the lock
  bool writer_sleeping_ = false;      // guarded by mu_
  std::size_t callers_waiting_ = 0;   // guarded by mu_
  std::size_t last_batch_ = 0;        // the writer's own
};

}  // namespace logs::detail
