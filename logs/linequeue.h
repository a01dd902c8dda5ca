// The bounded queue of finished lines between the callers and the writer.
//
// Many callers, one writer. The lines are kept as one text, so the writer
// takes everything queued with one swap and writes it with one call, and no
// line is allocated or freed on its way through. Callers wait while the
// queue holds its capacity of lines.
//
// Nobody spins: both sides sleep on condition variables. Waking a thread
// costs the waker a system call, so a caller wakes the writer only at the
// first line after the writer found the queue empty, and again once a batch
// (a quarter of the capacity) is queued; meanwhile the writer gathers lines
// for at most kGatherFor. A quiet logger writes a lone line after that time;
// a busy one writes a batch at a time, about one wake-up per batch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace logs::detail {

class LineQueue {
 public:
  static constexpr auto kGatherFor = std::chrono::milliseconds(2);

  explicit LineQueue(std::size_t capacity, std::chrono::milliseconds gather_for = kGatherFor);
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Appends line (with its line feed); waits while the queue is full.
  void Push(std::string_view line);

  // Waits for lines, gathers a batch as above, then swaps every queued line
  // into out (out's old text is dropped) and returns how many there are.
  std::size_t TakeAll(std::string& out);

  // The lines queued now are taken without gathering more.
  void Hurry();

  // Lines pushed since the queue was made.
  std::uint64_t Pushed() const;

  std::size_t Capacity() const { return capacity_; }

  // Who waits, for tests that must see a side asleep before they go on.
  struct Waiting {
    bool writer_idle = false;
    bool writer_gathering = false;
    std::size_t callers = 0;
  };
  Waiting WaitingForTesting() const;

 private:
  const std::size_t capacity_;
  const std::size_t batch_;  // lines that make the writer take them at once
  const std::chrono::milliseconds gather_for_;
  mutable std::mutex mu_;
  std::condition_variable writer_cv_;
  std::condition_variable callers_cv_;
  std::string text_;               // the queued lines, guarded by mu_
  std::size_t lines_ = 0;          // how many, guarded by mu_
  std::uint64_t pushed_ = 0;       // guarded by mu_
  bool writer_idle_ = false;       // waits for a first line; guarded by mu_
  bool writer_gathering_ = false;  // waits for a batch; guarded by mu_
  bool hurry_ = false;             // guarded by mu_
  std::size_t callers_waiting_ = 0;  // guarded by mu_
};

}  // namespace logs::detail
