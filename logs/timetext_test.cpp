/*
 * Checks the text and date a time point gives in local time, and the file name built from a date.
 * The fixture pins the process's time zone to UTC, so the expected strings do not depend on the
 * machine; the one test that moves to another zone puts UTC back.
 */
#include "logs/timetext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace logs::detail {
namespace {

using namespace std::chrono;

class TimeTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

sys_time<nanoseconds> At(year_month_day day, hours h, minutes m, seconds s, nanoseconds ns = {}) {
  return sys_days(day) + h + m + s + ns;
}

TEST_F(TimeTextTest, SubSecondPartIsCutToMicrosecondsWithoutTrailingZeros) {
  const auto base = At(2020y / November / 5, 19h, 5min, 55s);
  struct Case {
    nanoseconds offset;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "2020/11/05 19:05:55"},
      {1500ms, "2020/11/05 19:05:56.5"},
      {123456789ns, "2020/11/05 19:05:55.123456"},  // cut, not rounded
      {999999999ns, "2020/11/05 19:05:55.999999"},
      {100us, "2020/11/05 19:05:55.0001"},
      {1us, "2020/11/05 19:05:55.000001"},
      {999ns, "2020/11/05 19:05:55"},  // below a microsecond: no point
      {-500ms, "2020/11/05 19:05:54.5"},
  };
  for (const Case& c : cases) {
    // The sum is in nanoseconds and the clock's own duration may be coarser, so the cast has to be
    // explicit.
    EXPECT_EQ(TimeText(time_point_cast<system_clock::duration>(base + c.offset)), c.text)
        << c.offset.count() << "ns";
  }
}

TEST_F(TimeTextTest, TimesBeforeTheEpochCountBackwards) {
  // This is 750 ms before the epoch: cutting toward zero would give second 0, while the text needs
  // second -1 plus 250 ms.
  const auto t = time_point_cast<system_clock::duration>(At(1969y / December / 31, 23h, 59min, 59s, 250ms));
  EXPECT_EQ(TimeText(t), "1969/12/31 23:59:59.25");
  EXPECT_EQ(LocalDate(t), (Date{1969, 12, 31}));
}

TEST_F(TimeTextTest, FollowsTheLocalTimeZone) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const auto t = time_point_cast<system_clock::duration>(At(2020y / November / 5, 19h, 5min, 57s, 7ms));
  // Both results are taken while the zone is Shanghai and compared after UTC is back. 19:05 UTC
  // plus 8 hours is 03:05 on the next day, so the date moves too.
  const std::string text = TimeText(t);
  const Date date = LocalDate(t);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(text, "2020/11/06 03:05:57.007");
  EXPECT_EQ(date, (Date{2020, 11, 6}));
}

TEST(FileNameTest, NamesTheFileByDirNameAndDate) {
  EXPECT_EQ(FileName("../log", "logs", Date{2020, 11, 5}), "../log/logs-2020-11-05.log");
  // A year below 1000 is padded to four digits.
  EXPECT_EQ(FileName("/var/log/tm", "worker", Date{987, 1, 31}), "/var/log/tm/worker-0987-01-31.log");
}

}  // namespace
}  // namespace logs::detail
