/*
 * Turns clock readings into local-time text for log lines and into the date and name of the daily
 * file. Line times and file dates share the same rounding and zone conversion, so equal readings
 * give equal dates.
 */
#include "logs/timetext.h"

#include <ctime>
#include <cstdint>

#include "platform/textfmt/textfmt.h"

namespace logs::detail {
namespace {

using std::chrono::system_clock;

// Whole seconds since the epoch and microseconds within that second, both
// rounded towards the past so that times before 1970 print correctly.
struct SplitTime {
  std::int64_t seconds;
  std::int64_t micros;
};

SplitTime Split(system_clock::time_point t) {
  const auto us = std::chrono::floor<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::int64_t s = us / 1000000;
  std::int64_t r = us % 1000000;
  // Division rounds towards zero, so times before 1970 need a correction: -1 microsecond gives 0
  // and -1, which become second -1 and 999999 microseconds.
  if (r < 0) {
    r += 1000000;
    --s;
  }
  return {s, r};
}

std::tm LocalTm(std::int64_t seconds) {
  const std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // The reentrant form, because several threads convert times at once.
  localtime_r(&tt, &tm);
  return tm;
}

// Writes exactly two digits of a value that is not negative: 5 gives "05".
void Put2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// "YYYY/MM/DD HH:MM:SS" of one second, remembered per thread: most lines of
// a thread fall in the second of its previous line.
const std::string& SecondText(std::int64_t seconds) {
  // No time counted in microseconds can reach this second, so a thread's first call fills the
  // cache.
  thread_local std::int64_t cached_seconds = INT64_MIN;
  thread_local std::string cached_text;
  if (seconds != cached_seconds) {
    const std::tm tm = LocalTm(seconds);
    cached_text.clear();
    textfmt::Append(cached_text, "%04d/", tm.tm_year + 1900);
    Put2(cached_text, tm.tm_mon + 1);
    cached_text.push_back('/');
    Put2(cached_text, tm.tm_mday);
    cached_text.push_back(' ');
    Put2(cached_text, tm.tm_hour);
    cached_text.push_back(':');
    Put2(cached_text, tm.tm_min);
    cached_text.push_back(':');
    Put2(cached_text, tm.tm_sec);
    cached_seconds = seconds;
  }
  return cached_text;
}

}  // namespace

Date LocalDate(system_clock::time_point t) {
  const std::tm tm = LocalTm(Split(t).seconds);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string TimeText(system_clock::time_point t) {
  std::string out;
  AppendTimeText(out, t);
  return out;
}

void AppendTimeText(std::string& out, system_clock::time_point t) {
  const SplitTime st = Split(t);
  out.append(SecondText(st.seconds));
  if (st.micros != 0) {
    char digits[7];
    std::int64_t v = st.micros;
    // Fills the digits from the right, keeping leading zeros: 500000 is trimmed to ".5" and 50
    // gives ".00005". The trimming stops because micros is not zero here.
    for (int k = 5; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int n = 6;
    while (digits[n - 1] == '0') --n;
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  }
}

// For file "logs" and 5 November 2020 the name ends in "/logs-2020-11-05.log".
std::string FileName(std::string_view dir, std::string_view file, const Date& date) {
  return textfmt::Sprintf("%s/%s-%04d-%02d-%02d.log", dir, file, date.year, date.month, date.day);
}

}  // namespace logs::detail
