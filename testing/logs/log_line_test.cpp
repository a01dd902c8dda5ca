/*
 * Tests the parser from two sides: lines produced by the real logger under a fixed clock must come
 * back as the parts that went in, and handwritten near misses must be refused. The first test
 * fails if the logger's format and the parser drift apart.
 */
#include "testing/logs/log_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "logs/logs.h"
#include "testing/logs/log_capture.h"

namespace testsupport {
namespace {

using namespace std::chrono;

// Gives a caller name that contains parentheses, which the parser must not mistake for the line
// number.
struct Probe {
  void operator()() const { logs::Info("from operator()"); }
};

// Lines the logger itself wrote, read back: the parser follows the format.
TEST(ParseLogLine, ReadsWhatTheLoggerWrites) {
  const auto at = sys_days(2020y / November / 5) + 11h + 5min + 55s;  // a time of day in every zone's same date
  struct Case {
    nanoseconds sub_second;
    std::string prefix;
    std::string fraction;  // as the time ends
  };
  // The fractions cover no sub-second part, one digit, all six, and leading zeros: 10us is 0.00001
  // s, so the time ends in ".00001".
  for (const Case& c : {Case{0ns, "", ""}, Case{500ms, "app", ".5"}, Case{123456us, "[odd] name", ".123456"},
                        Case{10us, "", ".00001"}}) {
    LogCapture log;
    logs::SetClockForTesting([t = at + c.sub_second] { return time_point_cast<system_clock::duration>(t); });
    if (c.prefix.empty()) {
      logs::Init("", "", logs::kLevelDebug, false);
    } else {
      logs::Init("", "", logs::kLevelDebug, false, {c.prefix});
    }
    // The "(3): " inside the message looks like the end of a caller and must stay in the message.
    logs::Debugf("a %s message: with (3): inside", "formatted");
    Probe{}();
    // Counts back two lines, so the Debugf, the Probe call and this line must stay together.
    const int line = __LINE__ - 2;  // the Debugf
    // Reset ahead of the assertions, because a failing ASSERT leaves the test at once.
    logs::SetClockForTesting(nullptr);

    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    const auto first = ParseLogLine(lines[0]);
    ASSERT_TRUE(first.has_value()) << lines[0];
    EXPECT_EQ(first->prefix, c.prefix.empty() ? "" : "[" + c.prefix + "] ");
    // Only the date and the fraction are compared, not the hour, which may depend on the local
    // time zone.
    EXPECT_EQ(first->time.substr(0, 10), "2020/11/05") << first->time;
    EXPECT_EQ(first->time.substr(19), c.fraction) << first->time;
    EXPECT_EQ(first->level, "DBG");
    EXPECT_EQ(first->caller, "testsupport::ParseLogLine_ReadsWhatTheLoggerWrites_Test::TestBody");
    EXPECT_EQ(first->line, line);
    EXPECT_EQ(first->message, "a formatted message: with (3): inside");

    const auto second = ParseLogLine(lines[1]);
    ASSERT_TRUE(second.has_value()) << lines[1];
    EXPECT_EQ(second->level, "INF");
    EXPECT_EQ(second->caller, "testsupport::Probe::operator()");
    EXPECT_EQ(second->message, "from operator()");
  }
}

TEST(ParseLogLine, RefusesTextsThatAreNotLogLines) {
  // Most entries break one rule of the format. A time without a fraction takes seven filling
  // spaces and the one before the bracket, eight in all.
  const char* texts[] = {
      "",
      "plain text",
      "2020/11/05 19:05:55 [INF] f(1): too little filling",
      "2020/11/05 19:05:55         [INF] f(1): one space too many",
      "2020/11/05 19:05:55.       [INF] f(1): a point without digits",
      "2020/11/05 19:05:55        [INF f(1): no closing bracket",
      "2020/11/05 19:05:55        [INF] f: no line",
      "2020/11/05 19:05:55        [INF] (1): no caller",
      "2020/11/05 19:05:55        [INF] f(x): not a number",
      "prefix 2020/11/05 19:05:55        [INF] f(1): a prefix without brackets",
      "20/11/05 19:05:55          [INF] f(1): short year",
  };
  for (const char* text : texts) EXPECT_EQ(ParseLogLine(text), std::nullopt) << text;

  // An empty message is valid, but the space after the colon is still required.
  const auto empty = ParseLogLine("2020/11/05 19:05:55        [ERR] f(7): ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->message, "");
  EXPECT_EQ(empty->line, 7);
}

}  // namespace
}  // namespace testsupport
