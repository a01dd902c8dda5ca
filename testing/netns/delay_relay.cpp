/*
 * Start binds the listener and hands it to a thread running Accept, which opens a connection to
 * the target for each client and starts two Carry threads, one per direction. Carry reads chunks,
 * stamps them with the time they may leave, and queues them for a writer thread of its own. The
 * end of a stream is passed on as a half-close after the queued chunks, so the other direction can
 * go on. Sockets of carried connections stay open until the destructor closes them.
 */
#include "testing/netns/delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <random>
#include <string_view>

namespace testsupport {
namespace {

bool Parse(const std::string& address, sockaddr_in& out) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
  return ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &out.sin_addr) == 1;
}

void NoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

errors::Result<std::unique_ptr<DelayRelay>> DelayRelay::Start(const std::string& host, const std::string& target,
                                                              Delay delay) {
  sockaddr_in addr{};
  sockaddr_in to{};
  if (!Parse(host + ":0", addr) || !Parse(target, to)) {
    return {nullptr, errors::New("delay relay: not an IPv4 address: " + host + " or " + target)};
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return {nullptr, errors::New("delay relay on " + host + ": " + why)};
  }
  std::unique_ptr<DelayRelay> relay(new DelayRelay(host, fd, ntohs(addr.sin_port), target, delay));
  relay->accepter_ = std::thread([r = relay.get()] { r->Accept(); });
  return {std::move(relay), errors::Error{}};
}

// The order matters: once accepter_ is joined, nothing adds to fds_ or pumps_ any more, so the
// shutdown reaches every socket and a blocked recv or send returns. The descriptors are closed
// only after the joins; closed earlier, a number could be reused while a pump still used it.
DelayRelay::~DelayRelay() {
  ::shutdown(listener_, SHUT_RDWR);
  accepter_.join();
  ::close(listener_);
  {
    std::lock_guard lock(mu_);
    for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& pump : pumps_) pump.join();
  for (const int fd : fds_) ::close(fd);
}

void DelayRelay::Accept() {
  unsigned seed = 1;
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    sockaddr_in to{};
    Parse(target_, to);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      if (server >= 0) ::close(server);
      ::close(client);
      continue;
    }
    NoDelay(client);
    NoDelay(server);
    std::lock_guard lock(mu_);
    fds_.push_back(client);
    fds_.push_back(server);
    // Fixed seeds, 1 and 2 for the first connection, 3 and 4 for the next, repeat the same draws
    // in each run.
    pumps_.emplace_back([this, client, server, s = seed++] { Carry(client, server, s); });
    pumps_.emplace_back([this, client, server, s = seed++] { Carry(server, client, s); });
  }
}

// Reads from `from` and writes to `to`, each chunk after its delay; a writer
// thread of its own keeps reading from waiting on the clock.
void DelayRelay::Carry(int from, int to, unsigned seed) {
  using Clock = std::chrono::steady_clock;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Chunk> queue;
  bool ended = false;
  std::thread writer([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return ended || !queue.empty(); });
      // An empty queue here means that ended is set, so what was queued before the end has been
      // taken out.
      if (queue.empty()) break;
      const Clock::time_point due = queue.front().due;
      if (Clock::now() < due) {
        cv.wait_until(lock, due);
        continue;
      }
      const std::string bytes = std::move(queue.front().bytes);
      queue.pop_front();
      // Sending may block; without the lock held, the reader can go on queueing meanwhile.
      lock.unlock();
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::send(to, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      lock.lock();
    }
    ::shutdown(to, SHUT_WR);
  });
  std::mt19937 random(seed);
  // In microseconds: a mean of 20 ms and a jitter of 5 ms give 20000 plus -5000 to 5000, so 15 to
  // 25 ms.
  std::uniform_int_distribution<long> spread(-delay_.jitter.count() * 1000, delay_.jitter.count() * 1000);
  Clock::time_point last = Clock::now();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) break;
    const auto delay = std::chrono::microseconds(delay_.mean.count() * 1000 + spread(random));
    // A chunk never gets an earlier time than the one before: with one due at 25 ms, a chunk read
    // at 2 ms and delayed by 15 ms waits until 25 ms, not 17.
    last = std::max(last, Clock::now() + delay);
    std::lock_guard lock(mu);
    queue.push_back({last, std::string(buf, static_cast<std::size_t>(n))});
    cv.notify_one();
  }
  {
    std::lock_guard lock(mu);
    ended = true;
    cv.notify_one();
  }
  writer.join();
}

}  // namespace testsupport
