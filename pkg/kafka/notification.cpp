/*
 * Renders a rebalance notification as one line and subtracts one set of partitions from another.
 */
#include "pkg/kafka/notification.h"

#include <algorithm>
#include <iterator>

#include "platform/textfmt/textfmt.h"

namespace kafka {

std::string Notification::String() const {
  std::string out;
  switch (Type) {
    case NotificationType::kRebalanceStart:
      out = "rebalance start";
      break;
    case NotificationType::kRebalanceOK:
      out = "rebalance OK";
      break;
    case NotificationType::kRebalanceError:
      out = "rebalance error";
      if (!Error.empty()) out += ": " + Error;
      break;
  }
  textfmt::Append(out, " claimed:%v released:%v current:%v", Claimed, Released, Current);
  return out;
}

PartitionsByTopic Minus(const PartitionsByTopic& a, const PartitionsByTopic& b) {
  PartitionsByTopic out;
  for (const auto& [topic, parts] : a) {
    auto other = b.find(topic);
    if (other == b.end()) {
      out[topic] = parts;
      continue;
    }
    std::vector<std::int32_t> left;
    // set_difference needs both lists ascending, as PartitionsByTopic promises: {0, 1, 2} less {1}
    // leaves {0, 2}.
    std::set_difference(parts.begin(), parts.end(), other->second.begin(), other->second.end(),
                        std::back_inserter(left));
    // A topic with nothing left gets no entry, so a minus a is an empty map, not a topic with an
    // empty list.
    if (!left.empty()) out[topic] = std::move(left);
  }
  return out;
}

}  // namespace kafka
