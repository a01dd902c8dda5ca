// A count of work under way with a wait until it is zero.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace concurrent {

class WaitGroup {
 public:
  void Add(std::int64_t n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ <= 0) {
      count_ = 0;
      cv_.notify_all();
    }
  }
  void Done() { Add(-1); }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

  // True when the count reached zero within timeout.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ == 0; });
  }

  std::int64_t Count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t count_ = 0;
};

// Raises a WaitGroup for its lifetime.
class WaitGroupGuard {
 public:
  explicit WaitGroupGuard(WaitGroup& wg) : wg_(wg) { wg_.Add(1); }
  ~WaitGroupGuard() { wg_.Done(); }
  WaitGroupGuard(const WaitGroupGuard&) = delete;
  WaitGroupGuard& operator=(const WaitGroupGuard&) = delete;

 private:
  WaitGroup& wg_;
};

}  // namespace concurrent
