#include "logs/escape.h"

#include <cstdint>
#include <cstring>

#include "logs/logs.h"

namespace logs::detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

unsigned Byte(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// True when each of the eight bytes of w is printable ASCII (0x20 to 0x7e).
bool AllPrintable(std::uint64_t w) {
  constexpr std::uint64_t k01 = 0x0101010101010101u;
  constexpr std::uint64_t k80 = 0x8080808080808080u;
  const std::uint64_t high = w & k80;                    // 0x80 and above
  const std::uint64_t below = (w - 0x20 * k01) & ~w & k80;  // below 0x20
  const std::uint64_t del = ((w & ~k80) + k01) & k80;    // low seven bits 0x7f
  return (high | below | del) == 0;
}

// The length of the well-formed UTF-8 sequence whose lead byte (0x80 or
// above) is text[i]; 0 when none starts there.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
  const unsigned lead = Byte(text, i);
  auto follows = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return i + k < text.size() && Byte(text, i + k) >= lo && Byte(text, i + k) <= hi;
  };
  if (lead >= 0xc2 && lead <= 0xdf) return follows(1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
    const bool second = follows(1, lead == 0xe0 ? 0xa0 : 0x80, lead == 0xed ? 0x9f : 0xbf);
    return second && follows(2) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    // No overlong forms (F0 80..8F) and nothing beyond U+10FFFF (F4 90..).
    const bool second = follows(1, lead == 0xf0 ? 0x90 : 0x80, lead == 0xf4 ? 0x8f : 0xbf);
    return second && follows(2) && follows(3) ? 4 : 0;
  }
  return 0;
}

// Whether the well-formed sequence at text[i] is a C1 control, U+2028 or U+2029.
bool IsLineBreakingCodePoint(std::string_view text, std::size_t i, std::size_t length) {
  if (length == 2) return Byte(text, i) == 0xc2 && Byte(text, i + 1) <= 0x9f;
  return length == 3 && Byte(text, i) == 0xe2 && Byte(text, i + 1) == 0x80 &&
         (Byte(text, i + 2) == 0xa8 || Byte(text, i + 2) == 0xa9);
}

void AppendHexByte(std::string& out, unsigned b) { out.append({'\\', 'x', kHex[b >> 4], kHex[b & 0xf]}); }

// Escapes the one character or stray byte at text[i]; returns the bytes it took.
std::size_t AppendEscapedAt(std::string& out, std::string_view text, std::size_t i) {
  const unsigned b = Byte(text, i);
  if (b < 0x80) {
    if (b == '\n') {
      out.append("\\n");
    } else if (b == '\t') {
      out.append("\\t");
    } else {
      AppendHexByte(out, b);
    }
    return 1;
  }
  const std::size_t length = SequenceLength(text, i);
  if (length == 0) {
    AppendHexByte(out, b);
    return 1;
  }
  // Among well-formed sequences only two- and three-byte ones are escaped.
  const std::uint32_t cp = length == 2 ? ((b & 0x1f) << 6) | (Byte(text, i + 1) & 0x3f)
                                       : ((b & 0x0f) << 12) | ((Byte(text, i + 1) & 0x3f) << 6) | (Byte(text, i + 2) & 0x3f);
  out.append({'\\', 'u', kHex[(cp >> 12) & 0xf], kHex[(cp >> 8) & 0xf], kHex[(cp >> 4) & 0xf], kHex[cp & 0xf]});
  return length;
}

}  // namespace

std::size_t FirstToEscape(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Printable ASCII eight bytes at a time: the usual message is nothing else.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, sizeof w);
      if (!AllPrintable(w)) break;
      i += 8;
    }
    if (i == n) break;
    const unsigned b = Byte(text, i);
    if (b >= 0x20 && b < 0x7f) {
      ++i;
      continue;
    }
    if (b < 0x80) return i;  // C0 or DEL
    const std::size_t length = SequenceLength(text, i);
    if (length == 0 || IsLineBreakingCodePoint(text, i, length)) return i;
    i += length;
  }
  return n;
}

void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t clean = FirstToEscape(text.substr(i));
    out.append(text.substr(i, clean));
    i += clean;
    if (i < text.size()) i += AppendEscapedAt(out, text, i);
  }
}

void EscapeFrom(std::string& line, std::size_t from) {
  const std::string_view rest = std::string_view(line).substr(from);
  const std::size_t first = FirstToEscape(rest);
  if (first == rest.size()) return;
  std::string escaped;
  escaped.reserve(line.size() + 16);
  escaped.append(line, 0, from + first);
  AppendEscaped(escaped, rest.substr(first));
  line.swap(escaped);
}

}  // namespace logs::detail

namespace logs {

void TextFormat(std::string& out, const textfmt::Spec& spec, const Escaped& value) {
  if (detail::FirstToEscape(value.text) == value.text.size()) {
    textfmt::FormatValue(out, spec, value.text);
    return;
  }
  std::string escaped;
  detail::AppendEscaped(escaped, value.text);
  textfmt::FormatValue(out, spec, std::string_view(escaped));
}

}  // namespace logs
