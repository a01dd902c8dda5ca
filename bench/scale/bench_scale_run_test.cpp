// bench_scale itself, small: both groups run on the local stack, the workers
// stop cleanly and the ratio comes last.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "testing/process/process.h"

namespace {

using namespace std::chrono_literals;

TEST(BenchScale, RunsOneWorkerThenTheGroupAndEndsWithTheRatio) {
  testsupport::Process bench({{testsupport::BinPath("bench_scale"), "--messages", "2000", "--rounds", "1"}, {}, {}, ""});
  ASSERT_TRUE(bench.Started()) << bench.Stderr();
  const auto status = bench.Wait(300s);
  ASSERT_TRUE(status.has_value()) << bench.Stdout() << bench.Stderr();
  ASSERT_EQ(*status, 0) << bench.Stdout() << bench.Stderr();
  const std::string out = bench.Stdout();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nround 1: 1 worker \d+ msg/s \([0-9.]+ s\), 4 workers \d+ msg/s)")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nratio: \d+\.\d\d\n$)"))) << out;
}

}  // namespace
