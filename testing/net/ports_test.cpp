/*
 * Checks the port helpers from outside, as another user of the port would meet them. ConnectErrno
 * and BindErrno open a socket of their own, try one call on the port and hand back its errno, or 0
 * for success. The tests compare these numbers while a ClosedPort or ListeningPort is alive, and
 * probe a pair from FreeLoopbackPortPair, which nothing holds.
 */
#include "testing/net/ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// What a socket of another user of the port gets: connect's or bind's errno.
int ConnectErrno(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = Loopback(port);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // Read before close, which may change errno.
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int BindErrno(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Linux lets two sockets share the port through SO_REUSEADDR only if both set it and neither
  // listens. EADDRINUSE therefore shows that the holder keeps off even servers that set the
  // option.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in addr = Loopback(port);
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

TEST(ClosedPort, RefusesConnectionsAndNobodyElseCanTakeThePort) {
  const ClosedPort closed;
  ASSERT_GT(closed.Port(), 1) << "no port could be bound";
  EXPECT_EQ(closed.Address(), "127.0.0.1:" + std::to_string(closed.Port()));
  EXPECT_EQ(ConnectErrno(closed.Port()), ECONNREFUSED) << std::strerror(ConnectErrno(closed.Port()));
  EXPECT_EQ(BindErrno(closed.Port()), EADDRINUSE) << "the port stays taken while the object lives";
}

TEST(ClosedPort, ListensOnTheSamePortWhenTold) {
  ClosedPort port;
  ASSERT_TRUE(port.Listen());
  // A time-out of 0 polls once without waiting, and nobody has connected yet.
  EXPECT_FALSE(port.WaitForConnection(std::chrono::milliseconds(0)));
  // The kernel completes the handshake into the backlog, so connect succeeds although nothing
  // accepts.
  EXPECT_EQ(ConnectErrno(port.Port()), 0);
  EXPECT_TRUE(port.WaitForConnection(std::chrono::seconds(10)));
}

TEST(ListeningPort, TakesConnectionsAndKeepsOtherServersOff) {
  const ListeningPort taken;
  ASSERT_TRUE(taken.Listening());
  EXPECT_EQ(taken.Address(), "127.0.0.1:" + std::to_string(taken.Port()));
  EXPECT_EQ(ConnectErrno(taken.Port()), 0);
  EXPECT_EQ(BindErrno(taken.Port()), EADDRINUSE);
}

TEST(FreeLoopbackPortPair, BothPortsFreeAndBelowTheBound) {
  // With offset 10000 the pair fits below the ephemeral range when the port is under 32768 - 10000
  // = 22768. That limit decides for 55536, while 21000 is tighter and decides itself.
  for (const int below : {55536, 21000}) {
    const int port = FreeLoopbackPortPair(10000, below);
    ASSERT_GT(port, 0);
    EXPECT_LT(port, below);
    EXPECT_EQ(BindErrno(port), 0);
    EXPECT_EQ(BindErrno(port + 10000), 0);
  }
  // The lowest port drawn is 10000, so this bound leaves an empty range and the result is 0
  // without a draw.
  EXPECT_EQ(FreeLoopbackPortPair(10000, 10000), 0) << "no room below the bound";
}

}  // namespace
}  // namespace testsupport
