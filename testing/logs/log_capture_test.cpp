/*
 * Checks the capture against the real logger: first that lines from other threads reach memory
 * while the log directory stays empty, then that nested captures hand settings and lines back in
 * order.
 */
#include "testing/logs/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "logs/logs.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

TEST(LogCapture, TakesTheLinesOfEveryThreadInsteadOfTheFile) {
  const TempDir dir("tm-log-capture-test");
  ASSERT_TRUE(dir.Made());
  LogCapture log;
  // Init comes after the capture on purpose: naming a log directory must not take the lines away
  // from it.
  logs::Init(dir.String(), "never", logs::kLevelInfo, true);
  std::thread([] {
    logs::Infof("from %s", "a thread");
    logs::Debugf("below the level");
  }).join();
  EXPECT_TRUE(log.WaitForMessage("from a"));
  logs::Flush();
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"from a thread"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no file while a capture runs";

  log.Clear();
  EXPECT_TRUE(log.Lines().empty());
  // The line may arrive before or during the wait below; both orders must succeed.
  std::thread later([] { logs::Errorf("late %d", 1); });
  EXPECT_TRUE(log.WaitFor([](const LogLine& l) { return l.level == "ERR" && l.message == "late 1"; }));
  later.join();
  // Nothing will match, so a short timeout keeps the test from sitting out the 30-second default.
  EXPECT_FALSE(log.WaitForMessage("never logged", 10ms));
}

TEST(LogCapture, PutsTheSettingsBackWhenItEnds) {
  LogCapture outer;
  logs::Init("", "", logs::kLevelInfo, false, {"outer"});
  {
    LogCapture inner;
    logs::Init("", "", logs::kLevelDebug, false, {"inner"});
    logs::Debugf("inner debug");
    EXPECT_EQ(inner.Lines().size(), 1u);
    EXPECT_EQ(inner.Parsed().at(0).prefix, "[inner] ");
  }
  EXPECT_TRUE(outer.Lines().empty()) << "the inner capture took its lines";
  // Shows that the info level came back with the outer settings; the inner debug level would have
  // let this line through.
  logs::Debugf("outer debug is below the level again");
  logs::Infof("outer info");
  const auto lines = outer.Parsed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prefix, "[outer] ");
  EXPECT_EQ(lines[0].message, "outer info");
}

}  // namespace
}  // namespace testsupport
