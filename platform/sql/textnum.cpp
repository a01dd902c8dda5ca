/*
 * Turns column text into integers, doubles and bools, with nullopt for text that is refused. The
 * number parsers rest on std::from_chars, which ignores the locale and throws nothing, and they
 * require it to consume the whole text. The integer parsers check the digits first and leave
 * overflow to from_chars.
 */
#include "platform/sql/textnum.h"

#include <charconv>

namespace sql {
namespace {

// False for empty text, which is how "" and a lone sign are refused.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  // Drops one sign only, so "+-1" leaves "-1", which fails the digit check.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Also guards text.front() below, since empty text returns here.
  if (!AllDigits(digits)) return std::nullopt;
  // from_chars takes "-" but not "+".
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ParseUint64(std::string_view text) {
  // No sign is stripped, so "+1" and "-1" both fail.
  if (!AllDigits(text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseFloat64(std::string_view text) {
  std::string_view number = text;
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    // Without this check "+-1" would be read as -1, because from_chars accepts a minus.
    if (!number.empty() && number.front() == '-') return std::nullopt;
  }
  if (number.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars stops at the first character it cannot use, so "1.5x" is caught by comparing end.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Matches exact spellings only; "tRUE", "2" and empty text give nullopt.
std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return std::nullopt;
}

}  // namespace sql
