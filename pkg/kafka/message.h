// One consumed message, as the runner hands it to the handler.
#pragma once

#include <cstdint>
#include <string>

namespace kafka {

struct Message {
  std::string Topic;
  std::int32_t Partition = 0;
  std::int64_t Offset = 0;
  std::string Key;    // empty when the message has none
  std::string Value;  // empty when the message has none
  std::int64_t Timestamp = 0;  // milliseconds since the epoch; 0 when unknown
};

}  // namespace kafka
