// Which master serves each hash slot of a Redis Cluster: an immutable value,
// read from a CLUSTER SLOTS reply and replaced whole on a refresh.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/reply.h"
#include "platform/errors/errors.h"

namespace redis {

class SlotMap {
 public:
  SlotMap();  // no slot served

  // The map of a CLUSTER SLOTS reply given by the node at asked ("host:port"),
  // whose host stands in for a master reported without an address. A reply
  // that does not have the documented shape is kProtocol.
  static errors::Result<SlotMap> FromClusterSlots(const Reply& reply, std::string_view asked);

  // The address of the master serving slot; nullptr when none does.
  const std::string* Owner(int slot) const {
    const std::uint16_t i = owner_[static_cast<std::size_t>(slot)];
    return i == kNone ? nullptr : &masters_[i];
  }
  // The masters named for a slot, in the order first seen (after WithOwner
  // one may be left that no longer serves any).
  const std::vector<std::string>& Masters() const { return masters_; }
  int Covered() const { return covered_; }
  bool CoversAll() const;

  // This map with slot served by address, as a MOVED reply tells.
  SlotMap WithOwner(int slot, const std::string& address) const;

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;
  std::uint16_t Index(const std::string& address);

  std::vector<std::string> masters_;
  std::vector<std::uint16_t> owner_;  // per slot: an index into masters_, or kNone
  int covered_ = 0;
};

}  // namespace redis
