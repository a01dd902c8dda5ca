// Messages as log lines carry them: whatever a message holds, its line stays
// one line for every reader, also one that splits on Unicode line breaks.
//
// Escaped: a line feed as \n, a tab as \t, the other C0 controls and DEL as
// \xNN, the C1 controls (U+0080 to U+009F) and U+2028, U+2029 as \u0085 and
// \u2028, and every byte that is not part of well-formed UTF-8 as \xNN (hex
// digits in lower case). Everything else stays as it is: printable ASCII, a
// backslash, and UTF-8 text such as Chinese.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace logs::detail {

// The offset of the first byte of text that escaping changes; text.size()
// when there is none.
std::size_t FirstToEscape(std::string_view text);

// Appends text to out, escaped.
void AppendEscaped(std::string& out, std::string_view text);

// Escapes line from offset from on, in place; a line with nothing to escape
// is left untouched.
void EscapeFrom(std::string& line, std::size_t from);

}  // namespace logs::detail
