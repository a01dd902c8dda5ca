// One line of the logger, read back into its parts:
//   <prefix><time, left-aligned to 26> [<LVL>] <caller>(<line>): <message>
// where the prefix is empty or "[<text>] " and the time is
// "YYYY/MM/DD hh:mm:ss" with ".<1 to 6 digits>" when the sub-second part is
// not zero.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace testsupport {

struct LogLine {
  std::string prefix;   // "" or "[tablemates] "
  std::string time;     // "2020/11/05 19:05:55.5", without the filling
  std::string level;    // "ERR", "WRN", "INF", "DBG", "TRC" or "unknown"
  std::string caller;   // "kafka::StartKafkaConsumer"
  int line = 0;         // the caller's source line
  std::string message;  // everything after "): "

  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// The parts of a line (without its line feed); nullopt when it is not in
// the logger's format.
std::optional<LogLine> ParseLogLine(std::string_view text);

// gtest prints a line as "[LVL] caller(line): message".
void PrintTo(const LogLine& line, std::ostream* os);

}  // namespace testsupport
