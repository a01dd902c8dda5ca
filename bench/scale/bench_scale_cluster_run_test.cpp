// bench_scale --cluster itself, small: the workers on a real Redis Cluster
// and on one Redis in the same run, the comparisons printed and the ratio
// last; with --pipeline, pipelined workers against plain pipelined
// connections for each group size.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "testing/process/process.h"

namespace {

using namespace std::chrono_literals;

// With one round, RunCluster starts three worker groups: 1 and 2 workers on the cluster, then 2 on
// one Redis. The figures depend on the machine, so only the exit status and the shape of the lines
// are checked.
TEST(BenchScaleCluster, RunsBothGroupsAndEndsWithTheRatio) {
  testsupport::Process bench({{testsupport::BinPath("bench_scale"), "--cluster", "--workers", "2", "--messages", "2000",
                               "--rounds", "1"},
                              {},
                              {},
                              ""});
  ASSERT_TRUE(bench.Started()) << bench.Stderr();
  // Each of the three groups may take up to 8 starts of about 12 s to settle, 288 s in all. No
  // status means the bench was still running at the limit, so that is checked before the
  // dereference.
  const auto status = bench.Wait(300s);
  ASSERT_TRUE(status.has_value()) << bench.Stdout() << bench.Stderr();
  ASSERT_EQ(*status, 0) << bench.Stdout() << bench.Stderr();
  const std::string out = bench.Stdout();
  // The form WithSpread prints; after a single round the median, lowest and highest are equal, as
  // in 0.82 (per round 0.82-0.82).
  const std::string ratio = R"(\d+\.\d\d \(per round \d+\.\d\d-\d+\.\d\d\))";
  for (const std::string& line : {
           // Spelled as std::string because the braced list needs one element type. The pattern
           // stops at the semicolon, leaving the ratios after it unchecked.
           std::string(R"(round 1, cluster: 1 worker \d+ msg/s \([0-9.]+ s\), 2 workers \d+ msg/s \([0-9.]+ s\), )"
                       R"(plain 2 \d+ msg/s;)"),
           std::string(R"(round 1, one Redis: 2 workers \d+ msg/s \([0-9.]+ s\), plain 2 \d+ msg/s;)"),
           "2 workers / plain 2, cluster: " + ratio + "\n",
           "2 workers / plain 2, one Redis: " + ratio + "\n",
           "cluster / one Redis: " + ratio + "\n",
       }) {
    // The newline in front ties each pattern to the start of a line.
    EXPECT_TRUE(std::regex_search(out, std::regex("\n" + line))) << line << "\n" << out;
  }
  // Nothing may follow the ratio line, here 2 workers over 1 on the cluster.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nratio: \d+\.\d\d\n$)"))) << out;
}

TEST(BenchScaleCluster, PipelinedRunsEachGroupSizeAgainstPlainPipelinesAndEndsWithTheRatio) {
  // RunWorkers fails when every key appears between two polls, so the faster pipelined run gets
  // more messages, 32000 keys, and a 2 ms poll.
  testsupport::Process bench({{testsupport::BinPath("bench_scale"), "--cluster", "--pipeline", "--workers", "2",
                               "--messages", "8000", "--rounds", "1", "--poll-ms", "2"},
                              {},
                              {},
                              ""});
  ASSERT_TRUE(bench.Started()) << bench.Stderr();
  const auto status = bench.Wait(300s);
  ASSERT_TRUE(status.has_value()) << bench.Stdout() << bench.Stderr();
  ASSERT_EQ(*status, 0) << bench.Stdout() << bench.Stderr();
  const std::string out = bench.Stdout();
  const std::string ratio = R"(\d+\.\d\d \(per round \d+\.\d\d-\d+\.\d\d\))";
  for (const std::string& line : {
           // Either form passes: with three masters and two workers, pinning needs 3 + 2 + 2 = 7
           // cores.
           std::string(R"(roles (pinned: masters on cores \d+, \d+, \d+,|not pinned to cores))"),
           std::string(R"(round 1, N 1: 1 worker \d+ msg/s \([0-9.]+ s\), plain 1 \d+ msg/s \([0-9.]+ s\); )"
                       R"(1 / plain 1: \d+\.\d\d\n)"),
           std::string(R"(round 1, N 2: 2 workers \d+ msg/s \([0-9.]+ s\), plain 2 \d+ msg/s \([0-9.]+ s\); )"
                       R"(2 / plain 2: \d+\.\d\d\n)"),
           std::string(R"(medians, N 2: 2 workers \d+ msg/s, plain 2 \d+ msg/s \(\d+ commands/s\)\n)"),
           "1 worker / plain 1: " + ratio + "\n",
           "2 workers / plain 2: " + ratio + "\n",
           "2 workers / 1 worker: " + ratio + "\n",
           "plain 2 / plain 1: " + ratio + "\n",
       }) {
    EXPECT_TRUE(std::regex_search(out, std::regex("\n" + line))) << line << "\n" << out;
  }
  // In this mode the ratio is 2 workers over plain 2, not over 1 worker.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nratio: \d+\.\d\d\n$)"))) << out;
}

}  // namespace
