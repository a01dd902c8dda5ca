// The recorder's options from the environment, read once at start.
#pragma once

#include <utility>

#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "platform/errors/errors.h"

namespace tablemates {

// The most users one message may name: a positive integer; unset means
// kafkaplayuser::kDefaultMaxUsers.
inline constexpr char kMaxUsersVariable[] = "TABLEMATES_MAX_USERS";

// max_users is the variable's value, nullptr when it is unset. Any other
// text than a positive integer is kInvalid, naming the variable and the text.
errors::Result<kafkaplayuser::Options> RecorderOptions(const char* max_users);

}  // namespace tablemates
