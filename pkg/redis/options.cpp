/*
 * Fills in unset settings, and takes server addresses apart and puts them together. Splitting is
 * text work only, with no name lookup; each refusal is kInvalid and quotes the address. The host
 * and port are views into addr until the result copies the host.
 */
#include "pkg/redis/options.h"

#include <charconv>

#include "platform/textfmt/textfmt.h"

namespace redis {

Options Options::WithDefaults() const {
  Options o = *this;
  if (o.pool_size <= 0) o.pool_size = kDefaultPoolSize;
  if (o.dial_timeout <= std::chrono::milliseconds::zero()) o.dial_timeout = kDefaultDialTimeout;
  if (o.read_timeout <= std::chrono::milliseconds::zero()) o.read_timeout = kDefaultReadTimeout;
  // Builds on the read timeout already defaulted above, so the order matters: with both unset this
  // gives 3 s + 1 s = 4 s.
  if (o.pool_wait <= std::chrono::milliseconds::zero()) o.pool_wait = o.read_timeout + std::chrono::seconds(1);
  if (o.map_refresh_interval < std::chrono::milliseconds::zero()) o.map_refresh_interval = kDefaultMapRefreshInterval;
  return o;
}

errors::Result<HostPort> SplitAddress(std::string_view addr) {
  auto bad = [&](std::string_view why) {
    return errors::Result<HostPort>{
        {}, textfmt::Errorf(errors::Kind::kInvalid, "redis: address %q: %s", addr, why)};
  };
  std::string_view host;
  std::string_view port;
  if (addr.starts_with('[')) {
    auto close = addr.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    // For "[::1]:6379" close is 4: the host is the 3 characters from 1, the port starts at 6.
    host = addr.substr(1, close - 1);
    if (close + 1 >= addr.size() || addr[close + 1] != ':') return bad("missing port in address");
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    host = addr.substr(0, colon);
    // "::1:6379" would leave "::1" as host; without brackets its last group and a port look alike.
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
    port = addr.substr(colon + 1);
  }
  int number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // Parsing stops at the first character that is no digit: "63x" yields 63 without an error, so
  // end must also reach the end of port.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) {
    return bad("invalid port");
  }
  if (host.empty()) host = "localhost";
  if (host.find('\0') != std::string_view::npos) return bad("invalid host");
  return {HostPort{std::string(host), number}, errors::Error{}};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

}  // namespace redis
