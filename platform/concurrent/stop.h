// Cancellation contexts: a stop_source is the owner, a stop_token the watcher.
// A child context stops when its parent stops, or on its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace concurrent {

class ChildStopSource {
 public:
  explicit ChildStopSource(std::stop_token parent)
      : link_(std::in_place, parent, Forward{&source_}) {}
  ChildStopSource(const ChildStopSource&) = delete;
  ChildStopSource& operator=(const ChildStopSource&) = delete;

  std::stop_token get_token() const { return source_.get_token(); }
  bool request_stop() { return source_.request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }

 private:
  struct Forward {
    std::stop_source* target;
    void operator()() const { target->request_stop(); }
  };
  std::stop_source source_;
  std::optional<std::stop_callback<Forward>> link_;
};

// Sleeps for d or until stop is requested; true when stop was requested.
template <class Rep, class Period>
bool SleepFor(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return cv.wait_for(lock, stop, d, [] { return false; }), stop.stop_requested();
}

}  // namespace concurrent
