/*
 * Takes the listen address from configured text to a form civetweb can bind. CheckAddress judges
 * the form without asking a name server, ResolveListenAddress turns a host name into an IPv4
 * address, and TryBind tests the result on a real socket. They are meant to run in that order,
 * since each relies on what the one before has accepted. All three cut the text with Split, so
 * they agree on where the host ends.
 */
#include "pkg/metrics/admin_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "pkg/metrics/admin.h"
#include "platform/handles/handle.h"
#include "platform/handles/unique_fd.h"
#include "platform/textfmt/textfmt.h"

namespace metrics {
namespace {

using AddrInfoHandle = handles::Handle<addrinfo, freeaddrinfo>;

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Cuts at the last colon. Without a colon the whole text becomes the host and the port is empty,
// which CheckAddress recognises by the host being as long as the address.
HostPort Split(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return {address, {}};
  return {address.substr(0, colon), address.substr(colon + 1)};
}

bool DigitsAndDots(std::string_view host) { return host.find_first_not_of("0123456789.") == std::string_view::npos; }

// What glibc's resolver would read as a number without asking anyone:
// "127.1", "0x7f.0.0.1", "2130706433".
bool Numeric(const std::string& host) {
  // AI_NUMERICHOST forbids a name lookup, so the call succeeds only for text that is already a
  // number in some form.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  const AddrInfoHandle holder(found);
  return rc == 0;
}

}  // namespace

errors::Error CheckAddress(std::string_view address) {
  const auto invalid = [&] {
    return textfmt::Errorf(errors::Kind::kInvalid, "admin address %s: want host:port (IPv4 address or host name)",
                           std::string(address));
  };
  const auto [host, port] = Split(address);
  if (host.empty() || host.size() == address.size()) return invalid();
  // Debian's civetweb is built without IPv6, so brackets are refused too.
  if (host.find_first_of(":[], ") != std::string_view::npos) return invalid();
  int n = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || port[0] == '0' || ec != std::errc() || end != port.data() + port.size() || n > 65535) {
    return invalid();
  }
  // A dotted quad goes through inet_pton only: four numbers of 0..255.
  in_addr ip{};
  // The C functions need a terminated string, which a view into the middle of the address is not.
  const std::string h(host);
  // "127.1" consists of digits and dots and fails inet_pton; "0x7f.0.0.1" has an x, so it goes to
  // Numeric and is refused there. "localhost" is not numeric and passes, to be resolved later.
  if (DigitsAndDots(host) ? ::inet_pton(AF_INET, h.c_str(), &ip) != 1 : Numeric(h)) {
    return textfmt::Errorf(errors::Kind::kInvalid, "admin address %s: %s is not an IPv4 address a.b.c.d (0-255 each)",
                           std::string(address), h);
  }
  return {};
}

errors::Result<std::string> ResolveListenAddress(std::string_view address) {
  const auto [host, port] = Split(address);
  // CheckAddress has already put such a host through inet_pton, so it needs no resolver and is
  // returned unchanged.
  if (DigitsAndDots(host)) return {std::string(address), errors::Error{}};
  addrinfo hints{};
  // Limiting the answers to AF_INET is what makes the cast to sockaddr_in further down valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  const AddrInfoHandle holder(found);
  if (rc != 0 || found == nullptr) {
    // EAI_AGAIN is the resolver's temporary failure, where a later try may succeed; the other
    // codes count as final.
    const errors::Kind kind = rc == EAI_AGAIN ? errors::Kind::kUnavailable : errors::Kind::kFailed;
    // For EAI_SYSTEM the cause is in errno, and gai_strerror would only say that there was a
    // system error.
    return {{}, textfmt::Errorf(kind, "cannot resolve %s: %s", name,
                                std::string(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)))};
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
  return {std::string(text) + ":" + std::string(port), errors::Error{}};
}

errors::Error TryBind(const std::string& listen) {
  const auto [host, port] = Split(listen);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  int n = 0;
  std::from_chars(port.data(), port.data() + port.size(), n);
  sa.sin_port = htons(static_cast<std::uint16_t>(n));
  const std::string h(host);
  if (::inet_pton(AF_INET, h.c_str(), &sa.sin_addr) != 1) {
    return textfmt::Errorf(errors::Kind::kInvalid, "%s is not an IPv4 address", h);
  }
  // The descriptor is closed on each return, which frees the port for civetweb. The socket is
  // never put into listening state, so no client can connect to it in the meantime.
  const handles::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return errors::Error(errors::Kind::kFailed, std::string("socket: ") + std::strerror(errno));
  // As civetweb sets it: a port left in TIME_WAIT can be bound again.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return {};
  // The switch comes straight after bind, before another call can overwrite errno.
  switch (errno) {
    case EADDRINUSE:
      return errors::Error(errors::Kind::kFailed, "address in use");
    case EADDRNOTAVAIL:
      return errors::Error(errors::Kind::kFailed, "cannot assign requested address (not an address of this host)");
    case EACCES:
      return errors::Error(errors::Kind::kFailed, "permission denied (a port below 1024 needs CAP_NET_BIND_SERVICE)");
    default:
      return errors::Error(errors::Kind::kFailed, std::string("cannot bind: ") + std::strerror(errno));
  }
}

}  // namespace metrics
