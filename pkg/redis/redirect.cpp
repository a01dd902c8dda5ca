#include "pkg/redis/redirect.h"

#include <charconv>

#include "pkg/redis/slot.h"

namespace redis {

std::optional<Redirect> ParseRedirect(std::string_view text) {
  Redirect r;
  if (text.starts_with("MOVED ")) {
    r.type = Redirect::Type::kMoved;
    text.remove_prefix(6);
  } else if (text.starts_with("ASK ")) {
    r.type = Redirect::Type::kAsk;
    text.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view slot = text.substr(0, space);
  auto [end, ec] = std::from_chars(slot.data(), slot.data() + slot.size(), r.slot);
  // The end check rejects "12x", which from_chars would read as 12, and the range check rejects
  // "-1" and 16384.
  if (slot.empty() || ec != std::errc() || end != slot.data() + slot.size() || r.slot < 0 ||
      r.slot >= kClusterSlots) {
    return std::nullopt;
  }
  const std::string_view address = text.substr(space + 1);
  // The last colon splits off the port, so "::1:6379" keeps "::1" as its host.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || address.find(' ') != std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = address.substr(colon + 1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  r.host.assign(host);
  r.port.assign(port);
  return r;
}

}  // namespace redis
