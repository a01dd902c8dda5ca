// The process figures from the text of /proc, and from the test's own
// process as it opens files, burns CPU and touches memory.
#include "pkg/metrics/process_stats.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/handles/unique_fd.h"

namespace metrics {
namespace {

// Fields 3..24 after the name; utime 14, stime 15, starttime 22, vsize 23, rss 24.
constexpr char kFields[] = " S 1 1 1 0 -1 4194304 99 0 0 0 250 50 0 0 20 0 1 0 43200 3133440 366 184467";

TEST(ProcStat, ReadsTheFiguresAfterTheLastParenthesisOfTheName) {
  struct Case {
    std::string stat;
    bool parsed;
  };
  const Case cases[] = {
      {std::string("10357 (cat)") + kFields, true},
      {std::string("10357 (a) b (c))") + kFields, true},     // a name with ") " in it
      {"10357 (cat) S 1 1 1 0 -1 4194304 99 0 0 0 x 50 0 0 20 0 1 0 43200 3133440 366 1", false},
      {std::string("10357 (cat) S 1 1 1 0 -1 4194304 99 0 0 0 250"), false},  // cut short
      {std::string("10357 cat") + kFields, false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto f = ParseProcStat(c.stat, 100, 4096);
    ASSERT_EQ(f.has_value(), c.parsed) << c.stat;
    if (!f) continue;
    EXPECT_DOUBLE_EQ(f->cpu_seconds, 3.0) << c.stat;
    EXPECT_DOUBLE_EQ(f->start_after_boot_seconds, 432.0) << c.stat;
    EXPECT_DOUBLE_EQ(f->resident_bytes, 366.0 * 4096) << c.stat;
    EXPECT_DOUBLE_EQ(f->virtual_bytes, 3133440.0) << c.stat;
  }
}

TEST(ProcStat, BootTimeIsTheBtimeLine) {
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000.0);
  EXPECT_EQ(ParseBootTime("btime 17"), 17.0);
  EXPECT_EQ(ParseBootTime("cpu 1\nxbtime 5\n"), std::nullopt);
  EXPECT_EQ(ParseBootTime("btime x\n"), std::nullopt);
}

TEST(ProcessStats, EveryFigureIsReadAndStartedBeforeNow) {
  const ProcessStats s = ReadProcessStats();
  ASSERT_TRUE(s.start_time_seconds && s.cpu_seconds && s.resident_bytes && s.virtual_bytes && s.open_fds && s.max_fds);
  EXPECT_GE(*s.virtual_bytes, *s.resident_bytes);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The clock ticks are 10 ms: the start may read up to one tick late.
  EXPECT_LE(*s.start_time_seconds, now + 0.02);
  EXPECT_GT(*s.start_time_seconds, now - 24 * 3600);
  EXPECT_GT(*s.resident_bytes, 0);
  EXPECT_GE(*s.open_fds, 3);  // standard input, output and error
}

TEST(ProcessStats, OpenFilesMoveTheOpenCountAndTheLimitTheMax) {
  const double before = *ReadProcessStats().open_fds;
  {
    std::vector<handles::UniqueFd> files;
    for (int i = 0; i < 10; ++i) files.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(*ReadProcessStats().open_fds, before + 10);
  }
  EXPECT_EQ(*ReadProcessStats().open_fds, before);

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit lowered{limit.rlim_cur - 1, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(*ReadProcessStats().max_fds, static_cast<double>(limit.rlim_cur - 1));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

TEST(ProcessStats, WorkMovesTheCpuSecondsAndTouchedMemoryTheResidentBytes) {
  const ProcessStats before = ReadProcessStats();
  // Busy until the kernel has counted more CPU time; bounded for a stuck clock.
  volatile std::uint64_t sink = 0;
  double cpu = *before.cpu_seconds;
  for (int round = 0; round < 100000 && cpu <= *before.cpu_seconds; ++round) {
    for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<std::uint64_t>(i);
    cpu = *ReadProcessStats().cpu_seconds;
  }
  EXPECT_GT(cpu, *before.cpu_seconds);

  constexpr std::size_t kBytes = 64 << 20;
  const std::unique_ptr<char[]> block(new char[kBytes]);
  std::memset(block.get(), 1, kBytes);
  EXPECT_GE(*ReadProcessStats().resident_bytes, *before.resident_bytes + kBytes / 2);
  sink = sink + static_cast<std::uint64_t>(block[kBytes - 1]);
}

}  // namespace
}  // namespace metrics
