// The recorder's options from the environment and the recorder section,
// read once at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "internal/handler/kafkaplayuser/pipeline.h"
#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "platform/errors/errors.h"

namespace tablemates {

// The most users one message may name: a positive integer; unset or empty
// means kafkaplayuser::kDefaultMaxUsers.
inline constexpr char kMaxUsersVariable[] = "TABLEMATES_MAX_USERS";

// max_users is the variable's value, nullptr when it is unset. Any other
// text than a positive integer is kInvalid, naming the variable and the text.
errors::Result<kafkaplayuser::Options> RecorderOptions(const char* max_users);

// How the recorder sends, from the recorder section as read at start.
struct SendMode {
  bool pipeline = false;
  std::size_t batch_messages = kafkaplayuser::kDefaultBatchMessages;
};

// batch_messages 0 (or absent) is kafkaplayuser::kDefaultBatchMessages; a
// negative one or one over kafkaplayuser::kMaxBatchMessages is kInvalid.
errors::Result<SendMode> ReadSendMode(bool pipeline, std::int64_t batch_messages);

}  // namespace tablemates
