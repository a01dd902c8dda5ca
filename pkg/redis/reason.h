// The reason of a client error in one word, for log lines and counters.
#pragma once

#include <string_view>

#include "platform/errors/errors.h"

namespace redis {

// The server's error code: the first word of an error reply's text
// ("LOADING", "WRONGTYPE", "ERR" ...).
std::string_view ReplyCode(std::string_view reply_text);

// The error code for an error reply (kReply, kNotReady); "unreachable" when
// the server could not be reached or did not answer in time (kUnavailable,
// kTimeout, kClosed); otherwise the kind's name. The view points into err's
// text or a literal.
std::string_view ErrorReason(const errors::Error& err);

}  // namespace redis
