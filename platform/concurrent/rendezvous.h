// A channel without buffer: Send completes only when a receiver has taken
// the value. Either side can give up through its stop token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace concurrent {

template <class T>
class Rendezvous {
 public:
  Rendezvous() = default;
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  // Waits until a receiver takes value (true), or stop is requested or the
  // channel is closed before that (false; the value is dropped).
  bool Send(T value, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    // One sender at a time offers its value.
    cv_.wait(lock, stop, [&] { return closed_ || !offered_; });
    if (closed_ || stop.stop_requested()) return false;
    slot_.emplace(std::move(value));
    offered_ = true;
    const std::uint64_t ticket = ++offers_;
    cv_.notify_all();
    cv_.wait(lock, stop, [&] { return taken_ >= ticket || closed_; });
    if (taken_ >= ticket) return true;
    // Withdraw the offer if nobody took it.
    if (offered_ && offers_ == ticket) {
      slot_.reset();
      offered_ = false;
      cv_.notify_all();
    }
    return false;
  }

  // Waits for a value; nullopt when stop is requested or the channel is closed.
  std::optional<T> Receive(std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return closed_ || offered_; });
    return take();
  }

  // Receive, giving up also once timeout has passed.
  template <class Rep, class Period>
  std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, stop, timeout, [&] { return closed_ || offered_; });
    return take();
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  // Takes the value on offer, if any; called under mu_.
  std::optional<T> take() {
    if (!offered_) return std::nullopt;
    std::optional<T> value(std::move(slot_));
    slot_.reset();
    offered_ = false;
    taken_ = offers_;
    cv_.notify_all();
    return value;
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> slot_;
  bool offered_ = false;
  std::uint64_t offers_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace concurrent
