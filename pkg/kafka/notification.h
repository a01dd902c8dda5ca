// Rebalance notifications: what a rebalance of the group did to this
// member's partitions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kafka {

// Partitions by topic, each list ascending.
using PartitionsByTopic = std::map<std::string, std::vector<std::int32_t>>;

enum class NotificationType { kRebalanceStart, kRebalanceOK, kRebalanceError };

struct Notification {
  NotificationType Type = NotificationType::kRebalanceStart;
  PartitionsByTopic Claimed;   // gained by this rebalance
  PartitionsByTopic Released;  // lost by this rebalance
  PartitionsByTopic Current;   // held after this step
  std::string Error;           // the client's text, for kRebalanceError

  // "rebalance OK claimed:map[t:[0 1]] released:map[] current:map[t:[0 1]]"
  std::string String() const;
};

// The partitions of a that are not in b.
PartitionsByTopic Minus(const PartitionsByTopic& a, const PartitionsByTopic& b);

}  // namespace kafka
