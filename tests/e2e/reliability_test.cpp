// The worker under failure: a crash mid-stream, a Redis outage, and a
// configuration service that is down at start.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/stack/stack.h"

namespace e2e {
namespace {

using namespace testsupport;

using namespace std::chrono_literals;

// Messages of two users each, "<tag><i>a,<tag><i>b": every message makes
// exactly two keys, so DBSIZE counts the messages recorded.
std::vector<std::string> Messages(const std::string& tag, int n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    out.push_back(R"({"playUsers":")" + tag + std::to_string(i) + "a," + tag + std::to_string(i) + R"(b"})");
  }
  return out;
}

// rejected_calls of a command in INFO commandstats.
long long Rejected(const std::string& stats, const std::string& command) {
  const auto line = stats.find("cmdstat_" + command + ":");
  if (line == std::string::npos) return 0;
  const auto field = stats.find("rejected_calls=", line);
  if (field == std::string::npos || field > stats.find('\n', line)) return 0;
  return std::atoll(stats.c_str() + field + std::string_view("rejected_calls=").size());
}

class Reliability : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }
  std::unique_ptr<Stack> stack_;
};

TEST_F(Reliability, KilledMidStreamLosesNoMessage) {
  constexpr int kMessages = 10000;
  stack_->Publish({});
  ASSERT_FALSE(stack_->Produce(Messages("k", kMessages)));
  auto first = stack_->StartWorker();
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= kMessages / 2; }, 120s)) << first->Stdout();
  first->Signal(SIGKILL);
  ASSERT_EQ(first->Wait(10s), 128 + SIGKILL);
  const long long at_kill = stack_->DBSize();
  ASSERT_LT(at_kill, 2 * kMessages) << "the stream ended before the kill";

  // The second member waits for the dead one's session to end, then resumes
  // from the last commit: some messages come twice, none is missing.
  auto second = stack_->StartWorker();
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 180s))
      << "recorded " << stack_->DBSize() / 2 << " of " << kMessages << "\n" << second->Stdout();
  std::printf("killed with %lld of %d messages recorded; after the restart %lld of %d\n", at_kill / 2, kMessages,
              stack_->DBSize() / 2, kMessages);
  second->Signal(SIGINT);
  EXPECT_EQ(second->Wait(30s), 0);
}

TEST_F(Reliability, RedisOutageDuringAStreamLosesNothingAndIsLoggedOnce) {
  constexpr int kMessages = 3000;
  // A Redis that keeps what it was told across a kill.
  ASSERT_FALSE(stack_->RestartRedisWith(
      {.password = "", .extra_args = {"--appendonly", "yes", "--appendfsync", "always"}, .ready_timeout = 10s}));
  stack_->Publish({});
  auto worker = stack_->StartWorker();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("r", kMessages)));
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= 200; }, 60s));
  ASSERT_FALSE(stack_->Redis().Stop());
  std::this_thread::sleep_for(3s);
  ASSERT_FALSE(stack_->Redis().Restart());
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 120s))
      << "recorded " << stack_->DBSize() / 2 << " of " << kMessages << "\n" << worker->Stdout();
  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out, "playuser redis unreachable"), 1u) << out;
  EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

// A Redis restarted with data on disk answers LOADING until the data set is
// in memory: the worker waits that out like an unreachable Redis.
TEST_F(Reliability, RedisRestartedWithADataSetLosesNothingAndIsLoggedOnce) {
  constexpr int kMessages = 1500;
  constexpr long long kFiller = 2000000;
  ASSERT_FALSE(stack_->RestartRedisWith(
      {.password = "", .extra_args = {"--appendonly", "yes", "--appendfsync", "always"}, .ready_timeout = 60s}));
  testsupport::RedisServer& redis = stack_->Redis();
  // Keys that take seconds to load, in the append-only file's base.
  for (int part = 0; part < 4; ++part) {
    ASSERT_FALSE(redis.Command({"DEBUG", "POPULATE", std::to_string(kFiller / 4), "filler" + std::to_string(part),
                                "64"}).second);
  }
  ASSERT_FALSE(redis.Command({"BGREWRITEAOF"}).second);
  ASSERT_TRUE(Eventually([&] {
    const std::string info = redis.Command({"INFO", "persistence"}).first.str;
    return info.find("aof_rewrite_in_progress:0") != std::string::npos &&
           info.find("aof_rewrite_scheduled:0") != std::string::npos;
  }, 60s));

  stack_->Publish({});
  auto worker = stack_->StartWorker();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("l", kMessages)));
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= kFiller + 200; }, 60s));
  ASSERT_FALSE(redis.Stop());
  const auto restart = std::chrono::steady_clock::now();
  ASSERT_FALSE(redis.Restart());
  const auto loading = std::chrono::steady_clock::now() - restart;
  // Commands refused since the restart: the worker's, while the data set loaded.
  const std::string stats = redis.Command({"INFO", "commandstats"}).first.str;

  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == kFiller + 2 * kMessages; }, 60s))
      << "recorded " << (stack_->DBSize() - kFiller) / 2 << " of " << kMessages << "\n" << worker->Stdout();
  EXPECT_GT(loading, 1s) << "the data set loads too fast to matter";
  std::printf("data set loaded in %.1f s; the worker's commands refused meanwhile: %lld\n",
              std::chrono::duration<double>(loading).count(), Rejected(stats, "zadd") + Rejected(stats, "expire"));
  EXPECT_GT(Rejected(stats, "zadd") + Rejected(stats, "expire"), 0) << "the worker met no LOADING\n" << stats;
  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out, "[ERR]"), 1u) << "one line for the outage, no reply dropped\n" << out;
  EXPECT_EQ(Count(out, ", retrying "), 1u) << out;
  EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

TEST_F(Reliability, StartsFromTheLocalDumpWhenTheServiceIsDown) {
  stack_->Publish({});
  auto first = stack_->StartWorkerWithSettingsFile(true);
  // An interrupt before the worker subscribes to it ends the process at once.
  ASSERT_TRUE(first->WaitForStdout("kafka consumer rebalance", 60s)) << first->Stdout();
  first->Signal(SIGINT);
  ASSERT_EQ(first->Wait(30s), 0) << first->Stdout();

  auto second = stack_->StartWorkerWithSettingsFile(true, ClosedAddress());
  ASSERT_TRUE(second->WaitForStdout("kafka consumer rebalance", 60s)) << second->Stdout();
  EXPECT_EQ(second->Stdout().find("confcenter start failed"), std::string::npos) << second->Stdout();
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"d1,d2"})"}));
  EXPECT_TRUE(Eventually([&] { return !stack_->Set("playUser_d1").empty(); }, 60s)) << second->Stdout();
  second->Signal(SIGINT);
  EXPECT_EQ(second->Wait(30s), 0);

  // Without the local cache the same start has nothing to go on.
  auto third = stack_->StartWorkerWithSettingsFile(false, ClosedAddress());
  EXPECT_EQ(third->Wait(60s), 1);
  EXPECT_NE(third->Stdout().find("confcenter start failed: "), std::string::npos) << third->Stdout();
}

// A dump that cannot be read is a load error like any other, however deep
// it nests.
TEST_F(Reliability, DeeplyNestedDumpIsALoadErrorNotACrash) {
  {
    std::ofstream dump(stack_->WorkDir() / ".tablemates_default", std::ios::binary);
    dump << std::string(2'000'000, '\x91') << '\xc0';  // 2,000,000 nested lists around a nil
  }
  auto worker = stack_->StartWorkerWithSettingsFile(true, ClosedAddress());
  const auto status = worker->Wait(60s);
  ASSERT_TRUE(status.has_value()) << worker->Stdout();
  EXPECT_EQ(*status, 1) << worker->Stdout() << worker->Stderr();
  EXPECT_NE(worker->Stdout().find("confcenter start failed: decode .tablemates_default: not a namespace cache dump\n"),
            std::string::npos)
      << worker->Stdout();
}

}  // namespace
}  // namespace e2e
