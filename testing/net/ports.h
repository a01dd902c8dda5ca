// Loopback ports for tests.
#pragma once

#include <chrono>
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

  // From now on the port listens and never accepts: connections wait in the
  // backlog and what they send is never answered; closing (the destructor)
  // resets them.
  bool Listen(int backlog = 16);
  // Once listening: true as soon as a connection waits, false on time-out.
  bool WaitForConnection(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
  int port_ = 1;  // if no socket can be bound: port 1, where nothing listens either
};

// A port of 127.0.0.1 with a socket listening on it that never accepts:
// connections wait in its backlog, and a server that wants the port fails
// with "address in use". Fd() is for a test that accepts itself.
class ListeningPort {
 public:
  explicit ListeningPort(int backlog = 1);
  ~ListeningPort();
  ListeningPort(const ListeningPort&) = delete;
  ListeningPort& operator=(const ListeningPort&) = delete;

  bool Listening() const { return listening_; }
  int Fd() const { return fd_; }
  int Port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:<port>"

 private:
  int fd_ = -1;
  int port_ = 0;
  bool listening_ = false;
};

// A port of 127.0.0.1 that was free a moment ago (0 when none could be
// bound), for a server that takes a port number; the same caveat as below.
int FreeLoopbackPort();

// "127.0.0.1:<port>" with a port that was free a moment ago, for a server the
// test starts itself. Nothing holds the port meanwhile: another process may
// take it first, and the server's start then fails.
std::string FreeLoopbackAddress();

// A port P of 127.0.0.1 below `below` such that P and P + offset were both
// free a moment ago (a Redis Cluster node listens on P and its bus on
// P + 10000); 0 when none was found. Drawn below the kernel's ephemeral
// range where the pair fits there, so outgoing connections rarely take one
// first. Nothing holds the ports meanwhile.
int FreeLoopbackPortPair(int offset, int below);

}  // namespace testsupport
