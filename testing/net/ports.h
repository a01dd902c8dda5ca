// Loopback ports for tests.
#pragma once

#include <string>

namespace testsupport {

// A port of 127.0.0.1 on which nothing listens: connecting to it is refused.
// The socket stays bound, never listening, while the object lives, so no
// other process can take the port in the meantime.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int Port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:<port>"

 private:
  int fd_ = -1;
  int port_ = 1;  // if no socket can be bound: port 1, where nothing listens either
};

// "127.0.0.1:<port>" with a port that was free a moment ago, for a server the
// test starts itself. Nothing holds the port meanwhile: another process may
// take it first, and the server's start then fails.
std::string FreeLoopbackAddress();

}  // namespace testsupport
