// Message texts as they go into log lines: bytes below 0x20 and 0x7f are
// escaped (a line feed as \n, the others as \xNN), so that one message can
// neither split a line nor forge one; everything else, backslashes and
// UTF-8 included, stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/textfmt/textfmt.h"

namespace kafkaplayuser {

std::string EscapeControls(std::string_view text);

// A text to format escaped ("%s"); escapes only when the line is written.
struct LogSafe {
  std::string_view text;
};
void TextFormat(std::string& out, const textfmt::Spec& spec, const LogSafe& value);

// At most the first max bytes of text, shortened so as not to cut a UTF-8
// sequence in two.
std::string_view Head(std::string_view text, std::size_t max);

}  // namespace kafkaplayuser
