#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/scale/args.h"
#include "bench/scale/assignment.h"

namespace bench_scale {
namespace {

using Parts = std::vector<std::int32_t>;

std::string Line(const std::string& notification) {
  return "2026/01/02 10:00:00.000001 [INF] kafka::StartKafkaConsumer(64): [g] kafka consumer rebalance: " +
         notification + "\n";
}

TEST(HeldPartitions, ReadsTheLastCompleteRebalanceLineOnly) {
  const std::string ok01 = Line("rebalance OK claimed:map[t:[0 1]] released:map[] current:map[t:[0 1]]");
  const std::string start = Line("rebalance start claimed:map[] released:map[] current:map[t:[0 1]]");
  const std::string ok3 = Line("rebalance OK claimed:map[t:[3]] released:map[t:[0 1]] current:map[t:[3]]");
  struct Case {
    const char* name;
    std::string output;
    std::string topic;
    Parts want;
  };
  for (const Case& c : {
           Case{"no rebalance yet", "Version: 0.0.1\n[INF] starts up kafka consumer...\n", "t", {}},
           Case{"assigned", ok01, "t", {0, 1}},
           Case{"a rebalance under way", ok01 + start, "t", {}},
           Case{"after a rebalance", ok01 + start + ok3, "t", {3}},
           Case{"a line still being written", ok01 + ok3.substr(0, ok3.size() - 4), "t", {0, 1}},
           Case{"other topics and a longer name",
                Line("rebalance OK claimed:map[] released:map[] current:map[at:[7] t:[2 10] tx:[5]]"), "t", {2, 10}},
           Case{"not holding the topic", Line("rebalance OK claimed:map[] released:map[] current:map[u:[1]]"), "t", {}},
           Case{"an error", Line("rebalance error: boom claimed:map[] released:map[] current:map[t:[1]]"), "t", {}},
       }) {
    EXPECT_EQ(HeldPartitions(c.output, c.topic), c.want) << c.name;
  }
}

TEST(CoverEachOnce, WantsEveryPartitionOnceAndEveryMemberBusy) {
  struct Case {
    std::vector<Parts> held;
    int partitions;
    bool want;
  };
  for (const Case& c : {
           Case{{{0, 1, 2, 3}}, 4, true},
           Case{{{1}, {3}, {0}, {2}}, 4, true},
           Case{{{0, 1}, {2, 3}, {}}, 4, false},  // a member still without partitions
           Case{{{0, 1}, {1, 2, 3}}, 4, false},   // one partition twice: the old assignment
           Case{{{0}, {1}, {2}}, 4, false},       // one partition unassigned
           Case{{{0}, {4}}, 2, false},
           Case{{}, 1, false},
       }) {
    EXPECT_EQ(CoverEachOnce(c.held, c.partitions), c.want) << ::testing::PrintToString(c.held);
  }
}

TEST(BenchScaleArgs, ParsesValuesAndRejectsBadOnes) {
  auto [args, err] = ParseArgs({"--messages", "500", "--workers=3", "--rounds", "2", "--poll-ms=5"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(args.messages, 500);
  EXPECT_EQ(args.workers, 3);
  EXPECT_EQ(args.rounds, 2);
  EXPECT_EQ(args.poll_ms, 5);
  EXPECT_FALSE(args.cluster);
  EXPECT_FALSE(ParseArgs({"--messages", "100000", "--workers", "5"}).err);

  struct Case {
    std::vector<std::string> argv;
    int workers;
    bool cluster;
    int masters;
  };
  for (const Case& c : {
           Case{{}, 4, false, 3},
           Case{{"--cluster"}, 8, true, 3},  // a larger default group on the cluster
           Case{{"--workers", "2", "--cluster"}, 2, true, 3},
           Case{{"--cluster", "--masters=5", "--workers", "3"}, 3, true, 5},
           Case{{"--cluster", "--messages", "160000"}, 8, true, 3},  // within what 8 partitions keep
       }) {
    auto [got, cerr] = ParseArgs(c.argv);
    ASSERT_FALSE(cerr) << ::testing::PrintToString(c.argv) << ": " << cerr.Text();
    EXPECT_EQ(got.workers, c.workers) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(got.cluster, c.cluster) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(got.masters, c.masters) << ::testing::PrintToString(c.argv);
  }
  EXPECT_EQ(ParseArgs({"--cluster", "--help"}).value.request, cli::Request::kHelp);
  EXPECT_EQ(ParseArgs({"--help", "--cluster=1"}).value.request, cli::Request::kHelp);

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--messages", "0"}, {"--messages", "2x"}, {"--workers", "1"}, {"--workers=17"}, {"--rounds"},
           {"--poll-ms", "0"}, {"--bogus", "1"}, {"500"},
           {"--messages", "80001"},  // beyond what the mock keeps on 4 partitions
           {"--cluster=yes"}, {"--masters", "3"},  // masters without a cluster
           {"--cluster", "--masters", "2"}, {"--cluster", "--masters=9"}, {"--cluster", "--masters"},
           {"--cluster", "--messages", "160001"}, {"--cluster", "--workers", "2", "--messages", "40001"},
       }) {
    EXPECT_EQ(ParseArgs(bad).err.kind(), errors::Kind::kInvalid) << ::testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace bench_scale
