#include "testing/net/ports.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

namespace testsupport {
namespace {

// A new socket bound to a free port of 127.0.0.1: its descriptor and port,
// the port 0 when it could not be bound. No SO_REUSEADDR: that keeps other
// sockets off the port. Not inherited by the child processes a test starts.
std::pair<int, int> BindLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {-1, 0};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return {fd, 0};
  }
  return {fd, ntohs(addr.sin_port)};
}

std::string LoopbackAddress(int port) { return "127.0.0.1:" + std::to_string(port); }

// Whether port can be bound on 127.0.0.1 right now.
bool CanBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

ClosedPort::ClosedPort() {
  const auto [fd, port] = BindLoopback();
  fd_ = fd;
  if (port != 0) port_ = port;
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ClosedPort::Address() const { return LoopbackAddress(port_); }

bool ClosedPort::Listen(int backlog) { return fd_ >= 0 && port_ > 1 && ::listen(fd_, backlog) == 0; }

bool ClosedPort::WaitForConnection(std::chrono::milliseconds timeout) const {
  pollfd pfd{fd_, POLLIN, 0};
  return fd_ >= 0 && ::poll(&pfd, 1, static_cast<int>(timeout.count())) == 1 && (pfd.revents & POLLIN) != 0;
}

ListeningPort::ListeningPort(int backlog) {
  const auto [fd, port] = BindLoopback();
  fd_ = fd;
  port_ = port;
  listening_ = port != 0 && ::listen(fd_, backlog) == 0;
}

ListeningPort::~ListeningPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ListeningPort::Address() const { return LoopbackAddress(port_); }

int FreeLoopbackPort() {
  const auto [fd, port] = BindLoopback();
  if (fd >= 0) ::close(fd);
  return port;
}

std::string FreeLoopbackAddress() { return ClosedPort().Address(); }

int FreeLoopbackPortPair(int offset, int below) {
  constexpr int kLow = 10000;
  constexpr int kEphemeral = 32768;  // Linux's default start of the ephemeral range
  int high = std::min(below, 65536 - offset);
  if (kEphemeral - offset > kLow) high = std::min(high, kEphemeral - offset);
  if (high <= kLow) return 0;
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(kLow, high - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(rng);
    if (CanBind(port) && CanBind(port + offset)) return port;
  }
  return 0;
}

}  // namespace testsupport
