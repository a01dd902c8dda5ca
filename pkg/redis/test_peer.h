// A loopback TCP peer that speaks just enough wrongly to test failure paths.
// Test-only; header only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "testing/net/ports.h"

namespace testsupport {

class TestPeer {
 public:
  enum class Mode {
    kSilent,             // reads requests, never answers
    kCloseAfterRequest,  // closes the connection once a request arrived
    kAnswer,             // answers each request with the text given
    kAnswerOnRelease,    // answers the first request with the text given once Release is called
    kAnswerOnce,         // answers the first request with the text given, every later one with no RESP at all
  };

  explicit TestPeer(Mode mode, std::string answer = "") : mode_(mode), answer_(std::move(answer)) {
    if (::pipe(wake_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    thread_ = std::thread([this] { Run(); });
  }

  ~TestPeer() {
    Release();
    char b = 0;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  std::string Address() const { return listener_.Address(); }

  // Blocks until a request has arrived.
  void WaitForRequest() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return requests_ > 0; });
  }

  // Requests read so far, over every connection.
  int Requests() { return requests(); }

  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  // Waits for fd to be readable; false when the peer is shutting down.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void Run() {
    while (WaitReadable(listener_.Fd())) {
      int conn = ::accept(listener_.Fd(), nullptr, nullptr);
      if (conn < 0) continue;
      Serve(conn);
      ::close(conn);
    }
  }

  void Serve(int conn) {
    char buf[4096];
    while (WaitReadable(conn)) {
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) return;
      {
        std::lock_guard lock(mu_);
        ++requests_;
      }
      cv_.notify_all();
      switch (mode_) {
        case Mode::kSilent: break;
        case Mode::kCloseAfterRequest: return;
        case Mode::kAnswer: (void)!::write(conn, answer_.data(), answer_.size()); break;
        case Mode::kAnswerOnce: {
          const std::string_view text = requests() == 1 ? std::string_view(answer_) : "hello\r\n";
          (void)!::write(conn, text.data(), text.size());
          break;
        }
        case Mode::kAnswerOnRelease: {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return released_; });
          (void)!::write(conn, answer_.data(), answer_.size());
          break;
        }
      }
    }
  }

  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  const Mode mode_;
  const std::string answer_;
  const testsupport::ListeningPort listener_{16};
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace testsupport
