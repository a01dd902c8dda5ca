/*
 * Opens one blocking IPv4 connection in the constructor, then lets a test write to it, look
 * whether anything arrived, and collect the reply up to its end. The other methods use the
 * descriptor without looking at connected_, so a test checks Connected() first.
 */
#include "testing/net/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace testsupport {

TcpClient::TcpClient(const std::string& address) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  const auto colon = address.rfind(':');
  if (!fd_ || colon == std::string::npos) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
  if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) return;
  connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool TcpClient::Send(std::string_view text) const {
  // MSG_NOSIGNAL makes a write to a closed connection return false here; otherwise SIGPIPE could
  // end the test process. A partial write is false too.
  return ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool TcpClient::Quiet() const {
  pollfd p{fd_.get(), POLLIN, 0};
  // The end of the stream and errors also make poll report the descriptor, so 0 means that none of
  // them happened.
  return ::poll(&p, 1, 0) == 0;
}

std::optional<std::string> TcpClient::ReadToEnd(std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  std::string out;
  // One deadline covers the whole reply: a server that trickles bytes cannot extend it, since each
  // poll gets only the time left.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_.get(), POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return out;  // the end, or a reset
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace testsupport
