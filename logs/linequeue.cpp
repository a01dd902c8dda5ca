#include "logs/linequeue.h"

#include <utility>

namespace logs::detail {
namespace {

constexpr auto kPollFor = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls until done() or kPollFor has passed; true when done.
template <class Done>
bool PollFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPollFor;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= deadline) return done();
  }
}

}  // namespace

void LineQueue::Push(std::string line) {
  if (size_.load(std::memory_order_relaxed) >= capacity_) {
    PollFor([&] { return size_.load(std::memory_order_relaxed) < capacity_; });
  }
  std::unique_lock lock(mu_);
  if (lines_.size() >= capacity_) {
    ++callers_waiting_;
    callers_cv_.wait(lock, [&] { return lines_.size() < capacity_; });
    --callers_waiting_;
  }
  lines_.push_back(std::move(line));
  size_.store(lines_.size(), std::memory_order_relaxed);
  const bool wake = writer_sleeping_;
  writer_sleeping_ = false;
  lock.unlock();
  if (wake) writer_cv_.notify_one();
}

void LineQueue::TakeAll(std::vector<std::string>& out) {
  out.clear();
  // Busy: gather a quarter queue or whatever comes within the poll time.
  // Idle (small batches): no polling, so a quiet logger costs no CPU.
  if (last_batch_ >= capacity_ / 8) {
    PollFor([&] { return size_.load(std::memory_order_relaxed) >= capacity_ / 4; });
  }
  std::unique_lock lock(mu_);
  while (lines_.empty()) {
    writer_sleeping_ = true;
    writer_cv_.wait(lock);
  }
  writer_sleeping_ = false;
  out.swap(lines_);
  size_.store(0, std::memory_order_relaxed);
  const bool wake = callers_waiting_ > 0;
  lock.unlock();
  if (wake) callers_cv_.notify_all();
  last_batch_ = out.size();
}

}  // namespace logs::detail
