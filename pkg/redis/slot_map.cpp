/*
 * Builds the table from hash slot to master address out of a CLUSTER SLOTS reply, and makes copies
 * of it with one slot changed. Each address is stored once and slots hold 16-bit indexes into that
 * list, handed out by Index. The covered count stays right because a slot adds to it only when it
 * leaves kNone. Ranges are checked one by one while the map is filled, and the first bad one
 * discards the whole map.
 */
#include "pkg/redis/slot_map.h"

#include <algorithm>

#include "pkg/redis/options.h"
#include "pkg/redis/slot.h"
#include "platform/textfmt/textfmt.h"

namespace redis {
namespace {

errors::Error Malformed(std::string_view asked, std::string_view why) {
  return textfmt::Errorf(errors::Kind::kProtocol, "redis %s: CLUSTER SLOTS reply %s", asked, why);
}

}  // namespace

SlotMap::SlotMap() : owner_(kClusterSlots, kNone) {}

bool SlotMap::CoversAll() const { return covered_ == kClusterSlots; }

// Finds the address or appends it. Entries are not removed or reordered, so indexes already
// written to owner_ stay valid: with two masters known, a third address gets index 2.
std::uint16_t SlotMap::Index(const std::string& address) {
  const auto it = std::find(masters_.begin(), masters_.end(), address);
  if (it != masters_.end()) return static_cast<std::uint16_t>(it - masters_.begin());
  masters_.push_back(address);
  return static_cast<std::uint16_t>(masters_.size() - 1);
}

errors::Result<SlotMap> SlotMap::FromClusterSlots(const Reply& reply, std::string_view asked) {
  using Type = Reply::Type;
  if (reply.type != Type::kArray) return {{}, Malformed(asked, "is not an array")};
  auto [asked_at, aerr] = SplitAddress(asked);
  if (aerr) return {{}, aerr};
  SlotMap map;
  for (const Reply& range : reply.elements) {
    // [first, last, [host, port, id, ...], replicas ...]
    if (range.type != Type::kArray || range.elements.size() < 3 || range.elements[0].type != Type::kInteger ||
        range.elements[1].type != Type::kInteger || range.elements[2].type != Type::kArray ||
        range.elements[2].elements.size() < 2) {
      return {{}, Malformed(asked, "has a range of another shape")};
    }
    const long long first = range.elements[0].integer;
    const long long last = range.elements[1].integer;
    const Reply& host = range.elements[2].elements[0];
    const Reply& port = range.elements[2].elements[1];
    // Both ends are inclusive, so 0 to 5460 is 5461 slots and 16383 is the highest end accepted.
    // This must precede the loop below, which uses the numbers as indexes.
    if (first < 0 || last >= kClusterSlots || first > last) return {{}, Malformed(asked, "has a bad slot range")};
    if (host.type != Type::kString || port.type != Type::kInteger || port.integer < 1 || port.integer > 65535) {
      return {{}, Malformed(asked, "has a master without host and port")};
    }
    // An empty host (or "?" for an unknown host name) means the node asked.
    const std::string_view h = host.str.empty() || host.str == "?" ? std::string_view(asked_at.host) : host.str;
    const std::uint16_t index = map.Index(JoinHostPort(h, std::to_string(port.integer)));
    for (long long slot = first; slot <= last; ++slot) {
      std::uint16_t& owner = map.owner_[static_cast<std::size_t>(slot)];
      // A slot named by two ranges counts once and goes to the later one: 0-99 and 50-149 give 150
      // covered slots, not 200.
      if (owner == kNone) ++map.covered_;
      owner = index;
    }
  }
  return {std::move(map), errors::Error{}};
}

SlotMap SlotMap::WithOwner(int slot, const std::string& address) const {
  SlotMap out = *this;
  std::uint16_t& owner = out.owner_[static_cast<std::size_t>(slot)];
  // Tested before the slot is overwritten, so moving an owned slot leaves the count alone. The
  // reference survives Index, which may grow masters_ but not owner_.
  if (owner == kNone) ++out.covered_;
  owner = out.Index(address);
  return out;
}

}  // namespace redis
