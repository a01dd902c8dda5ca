// Text from outside the process (error replies, URLs, bodies) as messages
// quote it: bounded, so that one huge reply cannot make a huge line.
//
//   logs::Errorf("redis %s err:%s", command, textfmt::Clipped{reply});
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/textfmt/textfmt.h"

namespace textfmt {

// The most bytes of one outside text that a message quotes.
inline constexpr std::size_t kClipBytes = 4096;

// At most the first max bytes of text, cut back to the start of a UTF-8
// sequence (not when the bytes there are no UTF-8).
std::string_view ClipHead(std::string_view text, std::size_t max);

// text itself when it holds at most max bytes; otherwise ClipHead(text, max)
// followed by "…(+N bytes)" with the number of bytes left out.
std::string Clip(std::string_view text, std::size_t max = kClipBytes);

// Clip while formatting, without a copy of a short text: "%s" of
// Clipped{text} is "%s" of Clip(text).
struct Clipped {
  std::string_view text;
  std::size_t max = kClipBytes;
};
void TextFormat(std::string& out, const Spec& spec, const Clipped& value);

}  // namespace textfmt
