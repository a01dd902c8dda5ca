/*
 * Drives the process-wide logger through its public calls and compares what reaches standard
 * output, standard error or the dated log file with exact expected text. The LoggerTest fixture
 * puts the shared settings back around each test, because the logger and its writer thread outlive
 * any one test. Tests of file output follow one order: fix the clock, call Init with savefile on,
 * log, call Flush, then read the file. Flush is what makes the read valid, since the lines are
 * written by another thread. Fixed or scripted clocks make both the line time and the file date
 * predictable.
 */
#include "logs/logs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logs/mylog.h"
#include "testing/logs/log_line.h"
#include "testing/output/output_capture.h"
#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"

namespace logs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Takes the date and time as UTC. They match the printed local time and the file date because the
// suite sets TZ to UTC.
system_clock::time_point At(year_month_day day, hours h, minutes m, seconds s,
                            milliseconds ms = {}) {
  return time_point_cast<system_clock::duration>(sys_days(day) + h + m + s + ms);
}

// Printed as "2020/11/05 19:05:55" and, with the file setting "logs", written to
// logs-2020-11-05.log; the expected texts below rest on both.
const system_clock::time_point kNov5 = At(2020y / November / 5, 19h, 5min, 55s);

// A file that cannot be opened gives an empty string, so a missing log shows up as a wrong line
// count in the caller. Binary mode keeps the bytes as written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at line feeds only: "a\nb\n" gives two lines and empty text none. A carriage return stays
// in its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Standard output while alive, where the logger writes without savefile.
struct StdoutCapture : testsupport::OutputCapture {
  StdoutCapture() : OutputCapture(STDOUT_FILENO) {}
};

// A clock that answers with the given times in turn and then keeps the last.
class ScriptedClock {
 public:
  // Needs at least one time, as the call operator reads the front element without a check.
  explicit ScriptedClock(std::vector<system_clock::time_point> times)
      : times_(times.begin(), times.end()) {}
  system_clock::time_point operator()() {
    // Both the logging thread, when it builds a line, and the writer thread, when it takes one,
    // read the clock.
    std::lock_guard lock(mu_);
    const auto t = times_.front();
    if (times_.size() > 1) times_.pop_front();
    return t;
  }

 private:
  std::mutex mu_;
  std::deque<system_clock::time_point> times_;
};

// Counts how often it is formatted.
struct Probe {
  // Points to a counter in the test, so the count can rise although formatting sees the Probe as
  // const.
  int* count;
};
void TextFormat(std::string& out, const textfmt::Spec&, const Probe& p) {
  ++*p.count;
  out.append("probe");
}

// Every test starts from the settings the process starts with, in UTC, with
// a fresh temporary directory.
class LoggerTest : public ::testing::Test {
 protected:
  // Runs before the first test of the suite; tzset makes the C library read the new TZ value.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void SetUp() override {
    Reset();
    ASSERT_TRUE(temp_.Made()) << temp_.Error().Text();
    tmp_ = temp_.Path();
  }
  void TearDown() override {
    // Must come before Reset: the writer looks up directory, file name and clock when it takes a
    // line, so a line still queued would otherwise follow the reset settings. It also empties the
    // queue before the temporary directory goes.
    Flush();
    Reset();
  }
  // Init without a prefix keeps the old one, so the prefix is cleared separately; the empty clock
  // brings back the system clock. A sink is not cleared here, so a test that sets one has to
  // remove it.
  static void Reset() {
    Init("../log", "logs", kLevelInfo, false);
    detail::Instance().setPrefix("");
    SetClockForTesting({});
  }
  // Fixes the file date along with the line time, since the writer asks the same clock.
  static void FixClock(system_clock::time_point t) {
    SetClockForTesting([t] { return t; });
  }

  const testsupport::TempDir temp_{"tm-logs-test"};  // removed after TearDown
  fs::path tmp_;
};

TEST_F(LoggerTest, StartsWithTheDefaultSettings) {
  // A logger of its own beside the process-wide one. Constructing it starts no writer thread; only
  // Init does.
  const detail::mylog fresh;
  const auto s = fresh.settings();
  EXPECT_EQ(s->dir, "../log");
  EXPECT_EQ(s->file, "logs");
  EXPECT_EQ(s->level, 2);
  EXPECT_FALSE(s->savefile);
  EXPECT_EQ(s->prefix, "");
  EXPECT_TRUE(fresh.Enabled(kLevelInfo));
  EXPECT_FALSE(fresh.Enabled(kLevelDebug));

  // With them, Debugf writes nothing and Infof one line to standard output.
  StdoutCapture out;
  Debugf("hidden");
  Infof("shown");
  const auto lines = Lines(out.Stop());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INF]"), std::string::npos);
  // Without savefile nothing is queued, so the writer has no reason to make the directory. The
  // path is relative to the working directory.
  EXPECT_FALSE(fs::exists("../log"));
}

TEST_F(LoggerTest, LineHasPaddedTimeLevelCallerLineAndMessage) {
  FixClock(kNov5);
  StdoutCapture out;
  // The call has to stay on the very next line, because its source location is captured where it
  // is written. Anything put between the two breaks the expected number.
  const int line = __LINE__ + 1;
  Infof("n=%d %s", 5, "x");
  const std::string text = out.Stop();
  // The time has 19 characters, filled to 26 and followed by one space, which makes the eight
  // spaces before the level. The caller name leaves out the unnamed namespace and contains the
  // class name that gtest forms from suite and test name, so renaming the test changes this text.
  EXPECT_EQ(text, textfmt::Sprintf(
                      "2020/11/05 19:05:55        [INF] "
                      "logs::LoggerTest_LineHasPaddedTimeLevelCallerLineAndMessage_"
                      "Test::TestBody(%d): n=5 x\n",
                      line));
}

TEST_F(LoggerTest, SubSecondTimeIsPaddedTo26Columns) {
  FixClock(kNov5 + 1500ms);
  StdoutCapture out;
  Error("e");
  // 55 s plus 1500 ms gives 56.5, printed without trailing zeros. The 33 characters are 26 for the
  // time, a space, five for "[ERR]" and a space.
  EXPECT_EQ(out.Stop().substr(0, 33), "2020/11/05 19:05:56.5      [ERR] ");
}

TEST_F(LoggerTest, EachCallWritesAtItsLevel) {
  struct Case {
    std::int64_t level;
    std::vector<std::string> names;  // in the order of the calls below
  };
  // Level -1 silences even errors, as their level 0 is above it. Level 100 gives the same as 3,
  // because none of the calls below logs at a level above debug.
  const Case cases[] = {
      {-1, {}},
      {0, {"ERR", "ERR"}},
      {1, {"ERR", "ERR", "WRN"}},
      {2, {"ERR", "ERR", "WRN", "INF", "INF"}},
      {3, {"ERR", "ERR", "WRN", "INF", "INF", "DBG"}},
      {100, {"ERR", "ERR", "WRN", "INF", "INF", "DBG"}},
  };
  for (const Case& c : cases) {
    Init("../log", "logs", c.level, false);
    StdoutCapture out;
    Error("a");
    Errorf("%s", "b");
    Waringf("%s", "c");
    Info("d");
    Infof("%s", "e");
    Debugf("%s", "f");
    std::vector<std::string> names;
    for (const std::string& line : Lines(out.Stop())) {
      const auto parsed = testsupport::ParseLogLine(line);
      ASSERT_TRUE(parsed.has_value()) << line;
      names.push_back(parsed->level);
    }
    EXPECT_EQ(names, c.names) << "level " << c.level;
  }
}

TEST_F(LoggerTest, NothingIsFormattedBelowTheLevel) {
  int count = 0;
  StdoutCapture out;
  // At the reset level 2 the Enabled check fails before any formatting starts, so the Probe is
  // built but never formatted.
  Debugf("%v", Probe{&count});
  EXPECT_EQ(count, 0);
  Infof("%v", Probe{&count});
  EXPECT_EQ(count, 1);
}

TEST_F(LoggerTest, LevelNames) {
  EXPECT_EQ(LevelString(0), "ERR");
  EXPECT_EQ(LevelString(1), "WRN");
  EXPECT_EQ(LevelString(2), "INF");
  EXPECT_EQ(LevelString(3), "DBG");
  // The trace level has a name although no logging template uses it.
  EXPECT_EQ(LevelString(4), "TRC");
  EXPECT_EQ(LevelString(5), "unknown");
  EXPECT_EQ(LevelString(-1), "unknown");
}

TEST_F(LoggerTest, InfoJoinsValuesLikeThePlainFormatter) {
  FixClock(kNov5);
  StdoutCapture out;
  Info("n=", 1, 2, "!");
  const std::string text = out.Stop();
  // A space appears between the two numbers but not next to text.
  EXPECT_EQ(text.substr(text.find("): ")), "): n=1 2!\n");
}

// Whatever a message holds, it stays on its own line: each message as read
// back from the log file, written through both kinds of call.
TEST_F(LoggerTest, MessagesAreEscapedSoThatEveryLineIsOneLine) {
  using namespace std::string_literals;
  struct Case {
    std::string message;
    std::string logged;  // empty: the message itself
  };
  const Case cases[] = {
      {"plain text, ~ and [ERR]", ""},
      {"【PlayUser】:中文 ü, U+00A0\xc2\xa0, 😀 and U+202A \xe2\x80\xaa stay", ""},
      {"back\\slash \\n and \\x0d stay", ""},
      {"a\nb", "a\\nb"},
      {"a\tb", "a\\tb"},
      {"\r\n", "\\x0d\\n"},
      {"\0\x01\x1b[31m\x1f"s, "\\x00\\x01\\x1b[31m\\x1f"},
      {"\x7f", "\\x7f"},
      {"nel\xc2\x85", "nel\\u0085"},
      {"\xc2\x80 \xc2\x9b" "31m \xc2\x9f", "\\u0080 \\u009b31m \\u009f"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\x80 lone continuation", "\\x80 lone continuation"},
      {"cut \xe4\xb8", "cut \\xe4\\xb8"},
      {"\xe4\xb8" "a", "\\xe4\\xb8a"},
      {"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond U+10FFFF \xf4\x90\x80\x80", "beyond U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"0123456789abcdef0123\x01" "456789abcdef", "0123456789abcdef0123\\x01456789abcdef"},
      {"x\n2020/11/05 19:05:55        [ERR] main(1): forged", "x\\n2020/11/05 19:05:55        [ERR] main(1): forged"},
  };
  FixClock(kNov5);
  Init(tmp_.string(), "logs", kLevelInfo, true);
  for (const Case& c : cases) {
    Infof("%s", c.message);
    Error(c.message);
  }
  Flush();
  const auto lines = Lines(ReadFile(tmp_ / "logs-2020-11-05.log"));
  // Two calls per case give two lines per case; a line feed that slipped through would raise the
  // count.
  ASSERT_EQ(lines.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i / 2];
    // No case expects an empty message, which leaves the empty string free as the marker for
    // "unchanged".
    const std::string& want = c.logged.empty() ? c.message : c.logged;
    const auto parsed = testsupport::ParseLogLine(lines[i]);
    ASSERT_TRUE(parsed.has_value()) << lines[i];
    EXPECT_EQ(parsed->message, want) << c.message;
    // The same for a text printed beside the logger.
    EXPECT_EQ(textfmt::Sprintf("%s", Escaped{c.message}), want) << c.message;
  }
}

TEST_F(LoggerTest, PrefixComesFromTheFirstTextAndStaysUntilReplaced) {
  StdoutCapture out;
  // Only the first text is used, and it gains the brackets and the space.
  Init("../log", "logs", kLevelInfo, false, {"svc", "ignored"});
  Info("one");
  Init("../log", "logs", kLevelInfo, false);
  Info("two");
  Init("../log", "logs", kLevelInfo, false, {"next"});
  Info("three");
  const auto lines = Lines(out.Stop());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 6), "[svc] ");
  EXPECT_EQ(lines[1].substr(0, 6), "[svc] ");
  EXPECT_EQ(lines[2].substr(0, 7), "[next] ");

  StdoutCapture escaped;
  // The prefix is escaped in Init, because ending a line escapes only from the start of the
  // message.
  Init("../log", "logs", kLevelInfo, false, {"a\nb"});
  Info("four");
  EXPECT_EQ(escaped.Stop().substr(0, 7), "[a\\nb] ");
}

TEST_F(LoggerTest, SavefileChoosesBetweenStdoutAndTheDailyFile) {
  FixClock(kNov5);
  const fs::path file = tmp_ / "logs-2020-11-05.log";
  StdoutCapture out;
  Info("to stdout 1");
  Init(tmp_.string(), "logs", kLevelInfo, true);
  Info("to file");
  // Turning savefile off does not wait for queued lines, so the file is complete only after this.
  Flush();
  Init(tmp_.string(), "logs", kLevelInfo, false);
  Info("to stdout 2");
  const std::string text = out.Stop();
  EXPECT_NE(text.find("to stdout 1"), std::string::npos);
  EXPECT_NE(text.find("to stdout 2"), std::string::npos);
  EXPECT_EQ(text.find("to file"), std::string::npos);
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("to file"), std::string::npos);
}

TEST_F(LoggerTest, MissingDirectoryIsCreatedWithParentsAndKeptOpen) {
  FixClock(kNov5);
  const fs::path dir = tmp_ / "a" / "b";
  // The umask belongs to the whole process, so clearing it here also affects the writer thread,
  // and the modes below can be compared exactly.
  const mode_t old_mask = ::umask(0);
  Init(dir.string(), "svc", kLevelInfo, true);
  Info("first");
  Info("second");
  // Has to finish before the umask is put back, since the writer makes the directories and the
  // file only when it takes a line.
  Flush();
  ::umask(old_mask);
  const fs::path file = dir / "svc-2020-11-05.log";
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("second"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((tmp_ / "a").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(LoggerTest, ExistingFileIsAppendedTo) {
  FixClock(kNov5);
  const fs::path file = tmp_ / "logs-2020-11-05.log";
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // writer opens it.
  std::ofstream(file) << "earlier\n";
  Init(tmp_.string(), "logs", kLevelInfo, true);
  Info("later");
  Flush();
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
}

// Run as root, permission bits would not stop the writer; a directory below
// a regular file cannot be made by anyone.
TEST_F(LoggerTest, UnopenableFileDropsLinesAndLaterLinesTryAgain) {
  FixClock(kNov5);
  const fs::path blocker = tmp_ / "blocker";
  std::ofstream(blocker) << "a file, not a directory\n";
  const fs::path dir = blocker / "logs";
  Init(dir.string(), "logs", kLevelInfo, true);
  Info("lost 1");
  Info("lost 2");
  // Dropped lines count as handled too, so this returns without waiting out its timeout.
  Flush();
  EXPECT_FALSE(fs::exists(dir));

  fs::remove(blocker);
  // No new Init is needed: with no file open, the writer tries the directory and the file again
  // for this line.
  Info("kept");
  Flush();
  const auto lines = Lines(ReadFile(dir / "logs-2020-11-05.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

// A writer that cannot write says so once on standard error, with the path
// and the reason, and once more when lines reach the file again.
TEST_F(LoggerTest, WriteFailuresAreToldOncePerEpisode) {
  struct Case {
    // Also the name of the case's own directory, so it must be usable as a file name.
    const char* name;
    std::function<fs::path(const fs::path& tmp)> break_dir;  // gives the log directory
    std::function<void(const fs::path& tmp)> repair;
    const char* reason;
  };
  const Case cases[] = {
      {"a directory below a regular file",
       [](const fs::path& tmp) {
         // Here the open fails, which drops the lines one at a time.
         std::ofstream(tmp / "blocker") << "a file, not a directory\n";
         return tmp / "blocker" / "logs";
       },
       [](const fs::path& tmp) { fs::remove(tmp / "blocker"); }, "Not a directory"},
      {"a full disk",
       [](const fs::path& tmp) {
         // Opening /dev/full succeeds and each write to it fails, so this case takes the writer's
         // other failure path, where lines are lost after the open.
         fs::create_symlink("/dev/full", tmp / "logs-2020-11-05.log");
         return tmp;
       },
       [](const fs::path& tmp) { fs::remove(tmp / "logs-2020-11-05.log"); }, "No space left on device"},
  };
  FixClock(kNov5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path tmp = tmp_ / c.name;
    fs::create_directories(tmp);
    const fs::path dir = c.break_dir(tmp);
    const std::string path = (dir / "logs-2020-11-05.log").string();
    testsupport::OutputCapture err(STDERR_FILENO);
    Init(dir.string(), "logs", kLevelInfo, true);
    // The writer may take these in one batch or several; the single message must not depend on
    // that.
    for (int i = 0; i < 3; ++i) Infof("lost %d", i);
    Flush();
    const std::string failed = "logs: cannot write " + path + ": " + c.reason + "\n";
    EXPECT_EQ(err.Text(), failed);
    Info("lost 3");
    Info("lost 4");
    Flush();
    EXPECT_EQ(err.Text(), failed) << "one line per episode";

    // After a failed write the writer closes its file, so the next line opens the path afresh and
    // reaches a regular file instead of the removed link.
    c.repair(tmp);
    Info("kept 1");
    // Separates the two kept lines into two batches, so the second successful write shows that the
    // recovery is told only once.
    Flush();
    Info("kept 2");
    Flush();
    // The five are "lost 0" to "lost 4", counted over both flushes.
    EXPECT_EQ(err.Stop(), failed + "logs: writing " + path + " again (lines dropped: 5)\n");
    const auto lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("kept 1")) << lines[0];
  }
}

// The log file is not left open in child processes.
TEST_F(LoggerTest, LogFileIsClosedOnExec) {
  FixClock(kNov5);
  Init(tmp_.string(), "logs", kLevelInfo, true);
  Info("open");
  // The file is opened when the writer takes the first line, not by Init.
  Flush();
  const fs::path file = tmp_ / "logs-2020-11-05.log";
  int found = 0;
  // On Linux each entry here is a link from a descriptor number to the file it has open.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor that has gone meanwhile gives an empty path and is skipped. The links hold
    // resolved paths, so the match needs a temporary path without symbolic links in it.
    if (fs::read_symlink(e.path(), ec) != file) continue;
    ++found;
    const int fd = std::stoi(e.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  // Without this count the test would pass even if the loop had matched nothing.
  EXPECT_EQ(found, 1);
}

TEST_F(LoggerTest, FileDateIsTheDateTheWriterTakesTheLine) {
  // Each line reads the clock once when built, the writer once when it takes it.
  auto clock = std::make_shared<ScriptedClock>(std::vector{
      At(2020y / November / 5, 23h, 59min, 59s, 900ms),  // built
      At(2020y / November / 5, 23h, 59min, 59s, 950ms),  // taken
      At(2020y / November / 5, 23h, 59min, 59s, 990ms),  // built before midnight
      At(2020y / November / 6, 0h, 0min, 0s, 10ms),      // taken after it
      At(2020y / December / 6, 12h, 0min, 0s),           // built a month later
      At(2020y / December / 6, 12h, 0min, 0s),           // taken
  });
  // The clock is shared through a pointer because std::function needs a copyable callable and
  // ScriptedClock holds a mutex. Copies of the settings then step through one script.
  SetClockForTesting([clock] { return (*clock)(); });
  Init(tmp_.string(), "logs", kLevelInfo, true);
  Info("same day");
  // Keeps the script in step: the writer has read its time for this line before the next line is
  // built.
  Flush();
  Info("across midnight");
  Flush();
  // The open file is then that of 6 November, so the same day number in December shows that the
  // month counts in the comparison too.
  Info("same day of the next month");
  Flush();

  const auto nov5 = Lines(ReadFile(tmp_ / "logs-2020-11-05.log"));
  const auto nov6 = Lines(ReadFile(tmp_ / "logs-2020-11-06.log"));
  const auto dec6 = Lines(ReadFile(tmp_ / "logs-2020-12-06.log"));
  ASSERT_EQ(nov5.size(), 1u);
  ASSERT_EQ(nov6.size(), 1u);
  ASSERT_EQ(dec6.size(), 1u);
  EXPECT_NE(nov5[0].find("same day"), std::string::npos);
  // The line keeps the time it was built, 23:59:59.990, while the file carries the next day's
  // date.
  EXPECT_EQ(nov6[0].substr(0, 23), "2020/11/05 23:59:59.99 ");
  EXPECT_NE(nov6[0].find("across midnight"), std::string::npos);
  EXPECT_NE(dec6[0].find("same day of the next month"), std::string::npos);
}

TEST_F(LoggerTest, ChangedDirAndFileTakeTheFollowingLinesInOrder) {
  FixClock(kNov5);
  const fs::path old_file = tmp_ / "old" / "a-2020-11-05.log";
  const fs::path new_file = tmp_ / "new" / "b-2020-11-05.log";
  constexpr int kBefore = 250;  // more than the queue holds
  constexpr int kAfter = 250;
  Init((tmp_ / "old").string(), "a", kLevelInfo, true);
  for (int i = 0; i < kBefore; ++i) Infof("line %d", i);
  // Does not wait for the queue. The writer reads the settings once per batch after taking it, so
  // a batch goes whole to one file.
  Init((tmp_ / "new").string(), "b", kLevelInfo, true);
  for (int i = kBefore; i < kBefore + kAfter; ++i) Infof("line %d", i);
  Flush();

  // Lines queued before the change may still reach the new file, but the
  // two files together hold every line once, in order, and every line
  // after the change is in the new file.
  const auto old_lines = Lines(ReadFile(old_file));
  const auto new_lines = Lines(ReadFile(new_file));
  ASSERT_GE(new_lines.size(), static_cast<std::size_t>(kAfter));
  std::vector<std::string> all = old_lines;
  all.insert(all.end(), new_lines.begin(), new_lines.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kBefore + kAfter));
  // The index is also the number expected in the line, so a lost, doubled or swapped line fails at
  // its place.
  for (int i = 0; i < kBefore + kAfter; ++i) {
    const std::string want = textfmt::Sprintf("): line %d", i);
    ASSERT_EQ(all[i].substr(all[i].size() - want.size()), want) << all[i];
  }
}

TEST_F(LoggerTest, FullQueueMakesCallersWaitAndDropsNothing) {
  FixClock(kNov5);
  Init(tmp_.string(), "logs", kLevelInfo, true);
  constexpr int kThreads = 4;
  // 4 times 500 makes 2000 lines against a queue of 100.
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) Infof("t%d n%d", t, i);
    });
  }
  // Joining comes first because Flush waits only for lines pushed before it was called.
  for (auto& th : threads) th.join();
  Flush();
  const auto lines = Lines(ReadFile(tmp_ / "logs-2020-11-05.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Whole lines only, and each thread's lines in its own order.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, n = -1;
    const auto parsed = testsupport::ParseLogLine(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    ASSERT_EQ(std::sscanf(parsed->message.c_str(), "t%d n%d", &t, &n), 2) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Threads may interleave freely, but each one's numbers must run 0, 1, 2 and so on without a
    // gap.
    EXPECT_EQ(n, next[t]++);
  }
}

// A process that logs with file output on and leaves at once still has its
// line in the file.
TEST_F(LoggerTest, QueuedLinesAreWrittenWhenTheProcessEnds) {
  // Both ways run the atexit handler that was registered when the writer started, and that handler
  // flushes the queue.
  for (const char* way : {"return", "exit"}) {
    const fs::path dir = tmp_ / way;
    testsupport::Process child({{LOGS_EXIT_CHILD, dir.string(), way}, {}, {}, ""});
    ASSERT_TRUE(child.Started()) << child.Stderr();
    EXPECT_EQ(child.Wait(60s), 3) << way << ": " << child.StatusText();

    // The fixed clocks of this process do not reach the child, so the dated file is looked up
    // instead of named.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << way;
    const auto lines = Lines(ReadFile(files[0]));
    // Three times the queue's 100 lines and one more, so the child cannot have held them all in
    // the queue at once.
    ASSERT_EQ(lines.size(), 301u) << way;
    EXPECT_NE(lines.back().find("[ERR] main("), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("start-up failed: no redis"), std::string::npos) << lines.back();
  }
}

}  // namespace
}  // namespace logs
