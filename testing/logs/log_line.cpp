/*
 * Reads a log line from left to right: TimeStart finds where the prefix ends, then ParseLogLine
 * cuts off the time, its filling, the level, the caller and the line number, leaving the message.
 * A part that does not fit the format ends the parse with nullopt.
 */
#include "testing/logs/log_line.h"

#include <cctype>
#include <charconv>

namespace testsupport {
namespace {

constexpr std::size_t kTimeColumns = 26;  // the logger's "%-26s"

bool Digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// "YYYY/MM/DD hh:mm:ss" at the start of text.
bool WholeSecondsAt(std::string_view text) {
  // The size test comes before the separators are indexed, so a short text is refused rather than
  // read past its end.
  return Digits(text, 0, 4) && text.size() >= 19 && text[4] == '/' && Digits(text, 5, 2) && text[7] == '/' &&
         Digits(text, 8, 2) && text[10] == ' ' && Digits(text, 11, 2) && text[13] == ':' && Digits(text, 14, 2) &&
         text[16] == ':' && Digits(text, 17, 2);
}

// Where the time starts: 0 without a prefix, otherwise just after the first
// "] " that a time follows.
std::optional<std::size_t> TimeStart(std::string_view text) {
  if (WholeSecondsAt(text)) return 0;
  if (!text.starts_with('[')) return std::nullopt;
  // A prefix may hold "] " itself: in "[[odd] name] 2020/11/05 ..." the match at 5 is followed by
  // "name", so the search goes on to the one at 11 and returns 13.
  for (std::size_t at = text.find("] "); at != std::string_view::npos; at = text.find("] ", at + 1)) {
    if (WholeSecondsAt(text.substr(at + 2))) return at + 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LogLine> ParseLogLine(std::string_view text) {
  LogLine out;
  const auto start = TimeStart(text);
  if (!start) return std::nullopt;
  out.prefix = text.substr(0, *start);
  std::string_view rest = text.substr(*start);

  std::size_t time_end = 19;
  if (rest.size() > time_end && rest[time_end] == '.') {
    std::size_t digits = 0;
    while (digits < 6 && Digits(rest, time_end + 1 + digits, 1)) ++digits;
    if (digits == 0) return std::nullopt;
    time_end += 1 + digits;
  }
  out.time = rest.substr(0, time_end);
  // A time ending in ".5" is 21 long and needs five spaces to reach column 26; one with six digits
  // fills the column exactly.
  const std::size_t filled = std::max(time_end, kTimeColumns);
  if (rest.size() < filled || rest.substr(time_end, filled - time_end).find_first_not_of(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  rest.remove_prefix(filled);

  if (!rest.starts_with(" [")) return std::nullopt;
  const auto level_end = rest.find("] ", 2);
  if (level_end == std::string_view::npos) return std::nullopt;
  out.level = rest.substr(2, level_end - 2);
  rest.remove_prefix(level_end + 2);

  // The caller ends at the first "(<digits>): " (a caller may itself hold
  // parentheses: "C::operator()").
  for (std::size_t open = rest.find('('); open != std::string_view::npos; open = rest.find('(', open + 1)) {
    std::size_t close = open + 1;
    while (Digits(rest, close, 1)) ++close;
    if (close == open + 1 || rest.substr(close, 3) != "): ") continue;
    if (open == 0) return std::nullopt;
    out.caller = rest.substr(0, open);
    std::from_chars(rest.data() + open + 1, rest.data() + close, out.line);
    out.message = rest.substr(close + 3);
    return out;
  }
  return std::nullopt;
}

void PrintTo(const LogLine& line, std::ostream* os) {
  *os << "[" << line.level << "] " << line.caller << "(" << line.line << "): " << line.message;
}

}  // namespace testsupport
