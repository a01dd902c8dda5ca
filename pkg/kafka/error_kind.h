// The one place where librdkafka's error codes become errors::Error values.
#pragma once

#include <librdkafka/rdkafkacpp.h>

#include <string_view>

#include "platform/errors/errors.h"

namespace kafka {

// Retryable for transport, broker-down and time-out codes; final otherwise.
errors::Kind KindOf(RdKafka::ErrorCode code);

// An error with the given text, or librdkafka's name of the code when the
// text is empty; empty for ERR_NO_ERROR.
errors::Error FromCode(RdKafka::ErrorCode code, std::string_view text = {});

// The reason an error is counted by: one of kErrorReasons (client_stats.h).
std::string_view ErrorReason(RdKafka::ErrorCode code, bool fatal = false);

// The reason a failed commit is counted by: one of kCommitFailureReasons.
std::string_view CommitFailureReason(RdKafka::ErrorCode code);

}  // namespace kafka
