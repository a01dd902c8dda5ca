// JSON of a play-user message into UserInfo, by the usual rules for a
// record: a key matches its field exactly or else ignoring letter case;
// unknown keys are ignored; null or a missing key leaves the field empty; a
// value other than a string for a known key is an error; the last of
// repeated keys wins. Bytes that are not UTF-8 and unpaired surrogate
// escapes in a string become U+FFFD, as the platform's other services (Go's
// encoding/json) read the same message.
#pragma once

#include <string_view>
#include <utility>

#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "platform/errors/errors.h"

namespace kafkaplayuser {

errors::Result<UserInfo> DecodeUserInfo(std::string_view json);

// Key equality ignoring case the way JSON field matching does: ASCII letters
// fold, and "ſ" (U+017F) and the Kelvin sign (U+212A) fold to s and k.
bool EqualFoldKey(std::string_view key, std::string_view name);

}  // namespace kafkaplayuser
