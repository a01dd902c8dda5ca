// Local time as printed in log lines and as the date of log file names.
#pragma once

#include <chrono>
#include <compare>
#include <string>
#include <string_view>

namespace logs::detail {

struct Date {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  friend auto operator<=>(const Date&, const Date&) = default;
};

// The calendar date of t in the local time zone.
Date LocalDate(std::chrono::system_clock::time_point t);

// "2020/11/05 19:05:55", then ".5" ... ".123456" when the sub-second part,
// cut to microseconds, is not zero (trailing zeros removed).
std::string TimeText(std::chrono::system_clock::time_point t);
// The same, appended to out.
void AppendTimeText(std::string& out, std::chrono::system_clock::time_point t);

// "<dir>/<file>-YYYY-MM-DD.log"
std::string FileName(std::string_view dir, std::string_view file, const Date& date);

}  // namespace logs::detail
