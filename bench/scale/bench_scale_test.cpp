/*
 * Checks the pure helpers of bench_scale one by one, with no Kafka, Redis or worker process: the
 * reading of a worker's log, the judging of an assignment, the arguments, the pipelined phases,
 * the group sizes and the cores. Most tests walk a table of cases and print the case's input or
 * name on a mismatch. Where commands would be sent, a lambda takes the place of the cluster and
 * either records each phase or fails it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/scale/args.h"
#include "bench/scale/assignment.h"
#include "bench/scale/cluster_pipeline.h"
#include "bench/scale/cores.h"

namespace bench_scale {
namespace {

using Parts = std::vector<std::int32_t>;

// The closing newline is part of what is tested: it is what makes a line complete, and one case
// below cuts it off.
std::string Line(const std::string& notification) {
  return "2026/01/02 10:00:00.000001 [INF] kafka::StartKafkaConsumer(64): [g] kafka consumer rebalance: " +
         notification + "\n";
}

// The newest complete rebalance line decides alone. An empty list stands for no rebalance yet, one
// under way, one that failed, and a topic not held, so a caller can't tell these apart by the
// result.
TEST(HeldPartitions, ReadsTheLastCompleteRebalanceLineOnly) {
  const std::string ok01 = Line("rebalance OK claimed:map[t:[0 1]] released:map[] current:map[t:[0 1]]");
  // Still names partitions 0 and 1 as current, yet must read as holding none, since a started
  // rebalance may take them away.
  const std::string start = Line("rebalance start claimed:map[] released:map[] current:map[t:[0 1]]");
  const std::string ok3 = Line("rebalance OK claimed:map[t:[3]] released:map[t:[0 1]] current:map[t:[3]]");
  struct Case {
    const char* name;
    std::string output;
    std::string topic;
    Parts want;
  };
  // The cut case drops the last four characters of ok3, leaving it to end in "t:[", so the answer
  // falls back to ok01 and {0, 1}. In the case with three topics, "at" and "tx" must not match
  // "t", and 10 must be read as one number.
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

// Which member holds which partition doesn't matter, nor does their order; only that the lists
// together name 0 to partitions - 1 once each and that no list is empty.
TEST(CoverEachOnce, WantsEveryPartitionOnceAndEveryMemberBusy) {
  struct Case {
    std::vector<Parts> held;
    int partitions;
    bool want;
  };
  // Counting alone would not do: {0} and {4} are two partitions for two wanted, but 4 lies outside
  // 0 to 1. No members at all can't cover even one partition.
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

// Values are accepted both as the next argument and after an equals sign. Defaults depend on the
// mode: 4 workers locally, 8 with --cluster, 4 again with --cluster --pipeline, unless --workers
// is given.
TEST(BenchScaleArgs, ParsesValuesAndRejectsBadOnes) {
  auto [args, err] = ParseArgs({"--messages", "500", "--workers=3", "--rounds", "2", "--poll-ms=5"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(args.messages, 500);
  EXPECT_EQ(args.workers, 3);
  EXPECT_EQ(args.rounds, 2);
  EXPECT_EQ(args.poll_ms, 5);
  EXPECT_FALSE(args.cluster);
  EXPECT_FALSE(args.pipeline);
  // The message limit grows with the group. The cases here fit 20,000 for each worker: 100,000
  // passes with 5, while 80,001 fails with the default 4 and 40,001 with 2.
  EXPECT_FALSE(ParseArgs({"--messages", "100000", "--workers", "5"}).err);

  struct Case {
    std::vector<std::string> argv;
    int workers;
    bool cluster;
    int masters;
    bool pipeline = false;
  };
  for (const Case& c : {
           Case{{}, 4, false, 3},
           Case{{"--cluster"}, 8, true, 3},  // a larger default group on the cluster
           Case{{"--workers", "2", "--cluster"}, 2, true, 3},
           Case{{"--cluster", "--masters=5", "--workers", "3"}, 3, true, 5},
           Case{{"--cluster", "--messages", "160000"}, 8, true, 3},  // within what 8 partitions keep
           Case{{"--cluster", "--pipeline"}, 4, true, 3, true},      // N = 1, 2, 4 by default
           Case{{"--pipeline", "--workers=8", "--cluster", "--masters", "4"}, 8, true, 4, true},
           Case{{"--cluster", "--pipeline", "--messages", "80000"}, 4, true, 3, true},
       }) {
    auto [got, cerr] = ParseArgs(c.argv);
    ASSERT_FALSE(cerr) << ::testing::PrintToString(c.argv) << ": " << cerr.Text();
    EXPECT_EQ(got.workers, c.workers) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(got.cluster, c.cluster) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(got.masters, c.masters) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(got.pipeline, c.pipeline) << ::testing::PrintToString(c.argv);
  }
  EXPECT_EQ(ParseArgs({"--cluster", "--help"}).value.request, cli::Request::kHelp);
  // Help is answered even beside a --cluster that carries a value, a form the list below shows
  // being rejected without it.
  EXPECT_EQ(ParseArgs({"--help", "--cluster=1"}).value.request, cli::Request::kHelp);

  // Covers values just outside the ranges (1 and 17 workers, 2 and 9 masters), options missing
  // their value, flags given one, a bare argument, and options that need --cluster but lack it.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--messages", "0"}, {"--messages", "2x"}, {"--workers", "1"}, {"--workers=17"}, {"--rounds"},
           {"--poll-ms", "0"}, {"--bogus", "1"}, {"500"},
           {"--messages", "80001"},  // beyond what the mock keeps on 4 partitions
           {"--cluster=yes"}, {"--masters", "3"},  // masters without a cluster
           {"--cluster", "--masters", "2"}, {"--cluster", "--masters=9"}, {"--cluster", "--masters"},
           {"--cluster", "--messages", "160001"}, {"--cluster", "--workers", "2", "--messages", "40001"},
           {"--pipeline"}, {"--pipeline", "--workers", "4"},  // pipelined only on the cluster
           {"--cluster", "--pipeline=1"}, {"--cluster", "--pipeline", "--messages", "80001"},
       }) {
    EXPECT_EQ(ParseArgs(bad).err.kind(), errors::Kind::kInvalid) << ::testing::PrintToString(bad);
  }
}

TEST(PipelinedBaseline, SendsEachBatchAsZaddsThenOneExpirePerKey) {
  // Batches of 3: a user named twice in one batch, one named alone, keys of
  // the first batch named again in the second.
  const bench_e2e::Workload workload = bench_e2e::FromUserLists({{"a", "b", "c"}, {"a", "d"}, {"e"}, {"b", "c"}, {"f", "a"}});
  // Each phase is copied into this list, because the sender clears and refills the same vectors
  // for the next batch.
  std::vector<Commands> phases;
  ASSERT_FALSE(RunPipelinedBaseline(
      [&](const Commands& commands) {
        phases.push_back(commands);
        return errors::Error{};
      },
      workload, 3));
  // Must stop the test on a mismatch, as the scores are read from phases[0] and phases[2] next.
  ASSERT_EQ(phases.size(), 4u);
  // One score per batch, the current second.
  const std::string t1 = phases[0][0].at(2), t2 = phases[2][0].at(2);
  using C = std::vector<std::string>;
  // User e was named alone, so it has an EXPIRE but no ZADD. User a has two ZADDs in the first
  // batch but one EXPIRE. Keys a, b and c expire again in the second batch, as repeats are dropped
  // within a batch only.
  const std::vector<Commands> want = {
      {C{"ZADD", "playUser_a", t1, "b", t1, "c"}, C{"ZADD", "playUser_b", t1, "a", t1, "c"},
       C{"ZADD", "playUser_c", t1, "a", t1, "b"}, C{"ZADD", "playUser_a", t1, "d"}, C{"ZADD", "playUser_d", t1, "a"}},
      {C{"EXPIRE", "playUser_a", "172800"}, C{"EXPIRE", "playUser_b", "172800"}, C{"EXPIRE", "playUser_c", "172800"},
       C{"EXPIRE", "playUser_d", "172800"}, C{"EXPIRE", "playUser_e", "172800"}},
      {C{"ZADD", "playUser_b", t2, "c"}, C{"ZADD", "playUser_c", t2, "b"}, C{"ZADD", "playUser_f", t2, "a"},
       C{"ZADD", "playUser_a", t2, "f"}},
      {C{"EXPIRE", "playUser_b", "172800"}, C{"EXPIRE", "playUser_c", "172800"}, C{"EXPIRE", "playUser_f", "172800"},
       C{"EXPIRE", "playUser_a", "172800"}},
  };
  // The scores in the wanted phases come from the run itself, so the comparison holds whether or
  // not the clock moves to a new second between the batches.
  EXPECT_EQ(phases, want);
  // Unix seconds passed this value in November 2023; a count since boot would fall short of it.
  EXPECT_GT(std::stoll(t1), 1'700'000'000);

  // A batch of users named alone has no ZADD phase; a failure stops the run.
  phases.clear();
  // Both messages fit in one batch of 256, so the single EXPIRE phase must hold both keys, with no
  // empty ZADD phase sent before it.
  ASSERT_FALSE(RunPipelinedBaseline(
      [&](const Commands& commands) {
        phases.push_back(commands);
        return errors::Error{};
      },
      bench_e2e::FromUserLists({{"x"}, {"y"}}), 256));
  EXPECT_EQ(phases, (std::vector<Commands>{{C{"EXPIRE", "playUser_x", "172800"}, C{"EXPIRE", "playUser_y", "172800"}}}));
  int sent = 0;
  EXPECT_EQ(RunPipelinedBaseline(
                [&](const Commands&) {
                  ++sent;
                  return errors::Error(errors::Kind::kUnavailable, "down");
                },
                workload, 3)
                .kind(),
            errors::Kind::kUnavailable);
  // Only the first ZADD phase went out: neither its EXPIRE phase nor the second batch follows a
  // failure.
  EXPECT_EQ(sent, 1);
}

// The full group closes the list even when it is no power of two, as with 6, and is not repeated
// when it is one, as with 8.
TEST(GroupSizes, DoublesFromOneAndEndsAtTheGroup) {
  struct Case {
    int workers;
    std::vector<int> want;
  };
  for (const Case& c : {
           Case{2, {1, 2}},
           Case{4, {1, 2, 4}},
           Case{6, {1, 2, 4, 6}},
           Case{8, {1, 2, 4, 8}},
           Case{16, {1, 2, 4, 8, 16}},
       }) {
    EXPECT_EQ(GroupSizes(c.workers), c.want) << c.workers;
  }
}

TEST(AssignCores, GivesEachRoleACoreOfItsOwnOrNone) {
  const std::vector<int> thirteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Takes 3 + 1 + 1 + 4 = 9 cores from the front, so 9 to 12 stay unused.
  auto cores = AssignCores(thirteen, 3, 4);
  ASSERT_TRUE(cores.has_value());
  EXPECT_EQ(cores->masters, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(cores->mock, 3);
  EXPECT_EQ(cores->main, 4);
  EXPECT_EQ(cores->workers, (std::vector<int>{5, 6, 7, 8}));

  // Only the cores allowed, in their order.
  cores = AssignCores({2, 5, 7, 8, 9, 11}, 3, 1);
  ASSERT_TRUE(cores.has_value());
  // The results are core numbers taken from the allowed list, not positions in it. All six entries
  // are used here: 3 + 1 + 1 + 1.
  EXPECT_EQ(cores->masters, (std::vector<int>{2, 5, 7}));
  EXPECT_EQ(cores->mock, 8);
  EXPECT_EQ(cores->main, 9);
  EXPECT_EQ(cores->workers, (std::vector<int>{11}));

  // 3 masters, 8 workers and the two single roles need 13 cores; a fourth master makes it 14, and
  // then nothing is assigned at all.
  EXPECT_TRUE(AssignCores(thirteen, 3, 8).has_value());   // exactly enough
  EXPECT_FALSE(AssignCores(thirteen, 4, 8).has_value());  // one short
  EXPECT_FALSE(AssignCores({}, 3, 1).has_value());
}

}  // namespace
}  // namespace bench_scale
