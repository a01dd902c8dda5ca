// A TCP relay that delays what it carries, each way, for latency and jitter
// on a link (the kernel here has no netem). It runs in the namespace of the
// thread that starts it, listens on host:<free port> and passes every
// connection on to target; each chunk it reads leaves after the delay drawn
// for it, never before the chunk read ahead of it, so the byte stream keeps
// its order. The destructor closes every connection and joins its threads.
//
//   auto [relay, err] = testsupport::DelayRelay::Start(ns->TestAddress(), redis.Address(), {20ms, 5ms});
//   settings.redis_addr = relay->Address();
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/errors/errors.h"

namespace testsupport {

struct Delay {
  std::chrono::milliseconds mean{0};
  std::chrono::milliseconds jitter{0};  // drawn evenly from mean - jitter to mean + jitter
};

class DelayRelay {
 public:
  static errors::Result<std::unique_ptr<DelayRelay>> Start(const std::string& host, const std::string& target,
                                                           Delay delay);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::string Address() const { return host_ + ":" + std::to_string(port_); }

 private:
  DelayRelay(std::string host, int fd, int port, std::string target, Delay delay)
      : host_(std::move(host)), listener_(fd), port_(port), target_(std::move(target)), delay_(delay) {}
  void Accept();
  void Carry(int from, int to, unsigned seed);

  const std::string host_;
  const int listener_;
  const int port_;
  const std::string target_;
  const Delay delay_;
  std::thread accepter_;
  std::mutex mu_;  // guards fds_ and pumps_
  std::list<int> fds_;
  std::list<std::thread> pumps_;
};

}  // namespace testsupport
