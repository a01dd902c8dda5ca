/*
 * Prepares message text for a log line by escaping control bytes and by cutting long text between
 * UTF-8 sequences. Text without control bytes is formatted directly, with no copy made here.
 */
#include "internal/handler/kafkaplayuser/logsafe.h"

#include <algorithm>

namespace kafkaplayuser {
namespace {

bool IsControl(char c) {
  // Where char is signed, 0xff would be -1 and count as below 0x20 without this cast.
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!IsControl(c)) {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      const auto b = static_cast<unsigned char>(c);
      // One hex digit for each half of the byte: 0x1b gives 1 and b, so \x1b.
      out.append({'\\', 'x', kHex[b >> 4], kHex[b & 0xf]});
    }
  }
  return out;
}

void TextFormat(std::string& out, const textfmt::Spec& spec, const LogSafe& value) {
  if (std::none_of(value.text.begin(), value.text.end(), IsControl)) {
    textfmt::FormatString(out, spec, value.text);
  } else {
    textfmt::FormatString(out, spec, EscapeControls(value.text));
  }
}

std::string_view Head(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[cut] is the first byte left out, and exists because text is longer than max.
  std::size_t cut = max;
  // Back over at most three continuation bytes (10xxxxxx) to a sequence start.
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = max;  // not UTF-8: cut where asked
  return text.substr(0, cut);
}

}  // namespace kafkaplayuser
