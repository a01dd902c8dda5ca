// A TCP connection of a test's own, for what an HTTP client will not do:
// hold a connection without a request, send half of one, read the reply
// byte for byte.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/handles/unique_fd.h"

namespace testsupport {

class TcpClient {
 public:
  // Connects to "a.b.c.d:port" at once.
  explicit TcpClient(const std::string& address);

  bool Connected() const { return connected_; }
  bool Send(std::string_view text) const;
  // Nothing came from the server so far: neither bytes nor the end.
  bool Quiet() const;
  // All the server sends until it closes; nothing if it has not closed
  // within timeout.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds timeout) const;

 private:
  handles::UniqueFd fd_;
  bool connected_ = false;
};

}  // namespace testsupport
