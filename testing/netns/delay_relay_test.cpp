/*
 * Sends real bytes through a relay to an echoing server and checks timing and order. The client
 * connects to the relay, the relay to a ListeningPort, and a thread accepts there once and writes
 * back what it reads. Each reply has therefore crossed the relay in both directions.
 */
#include "testing/netns/delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testing/net/ports.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

int Connect(const std::string& address) {
  const auto colon = address.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &addr.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Echoes one connection of listener back until it ends.
std::thread Echo(int listener) {
  return std::thread([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) (void)!::write(fd, buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
}

// A read may return part of a reply or several at once, so it loops until n bytes are there; a
// shorter result means the stream ended or failed.
std::string ReadExactly(int fd, std::size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

TEST(DelayRelay, DelaysEachWayAndKeepsTheStreamInOrder) {
  ListeningPort server;
  ASSERT_TRUE(server.Listening());
  auto echo = Echo(server.Fd());
  auto [relay, err] = DelayRelay::Start("127.0.0.1", server.Address(), {20ms, 5ms});
  ASSERT_FALSE(err) << err.Text();
  const int fd = Connect(relay->Address());
  ASSERT_GE(fd, 0);

  // A round trip crosses the relay twice: at least 2 × (20 − 5) ms.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(fd, "ping\n", 5), 5);
    ASSERT_EQ(ReadExactly(fd, 5), "ping\n");
    // The lower bound must hold even for the quickest trip; slow scheduling only makes a trip
    // longer.
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
  }
  std::printf("fastest round trip through the relay: %.1f ms\n",
              std::chrono::duration<double, std::milli>(fastest).count());
  EXPECT_GE(fastest, 30ms);

  // Many small writes, each with a delay of its own: they come back in order.
  std::string sent;
  // 10 lines of 2 bytes, 90 of 3 and 200 of 4 make 1090 bytes, little enough to write in full
  // before reading any back.
  for (int i = 0; i < 300; ++i) {
    const std::string line = std::to_string(i) + "\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    sent += line;
  }
  EXPECT_EQ(ReadExactly(fd, sent.size()), sent);
  ::close(fd);
  // Shuts the relay's sockets, so the echo thread's read ends and the join returns.
  relay.reset();
  echo.join();
}

}  // namespace
}  // namespace testsupport
