// The worker with the pipelined recorder: a stream in batches, and the
// faults that could lose a batch: Redis killed mid-batch, the worker killed
// mid-batch, the connection reset between a batch's ZADDs and its EXPIREs.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/redis/pooled_client.h"
#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"
#include "testing/stack/stack.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr char kPipelined[] = "recorder:\n  pipeline: true\n  batch_messages: 200\n";

class Pipelined : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }

  void Publish(std::string kafka_extra = "") {
    StackSettings settings;
    settings.extra = kPipelined;
    settings.kafka_extra = std::move(kafka_extra);
    stack_->Publish(settings);
  }

  // Keys of the first n messages of tag without a time to live, or missing.
  int WithoutTTL(const std::string& tag, int n) {
    redis::Options options;
    options.addr = stack_->Redis().Address();
    redis::PooledClient client(options);
    int missing = 0;
    for (int i = 0; i < n; ++i) {
      for (const std::string& key : KeysOf(tag, i)) {
        auto [ttl, err] = client.Do({"TTL", key});
        if (err || ttl.integer <= 0) ++missing;
      }
    }
    return missing;
  }

  std::unique_ptr<Stack> stack_;
};

TEST_F(Pipelined, RecordsAStreamInBatchesAndSaysSo) {
  constexpr int kMessages = 5000;
  Publish("  fetch_wait_max_ms: 10\n");
  ASSERT_FALSE(stack_->Produce(Messages("p", kMessages)));
  const std::string admin = FreeLoopbackAddress();
  auto worker = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", admin}});
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 120s))
      << "recorded " << stack_->DBSize() / 2 << " of " << kMessages << "\n" << worker->Stdout();
  EXPECT_EQ(WithoutTTL("p", kMessages), 0);

  const std::string metrics = Scrape(admin);
  EXPECT_EQ(Sample(metrics, R"(tablemates_messages_total{result="recorded"})"), kMessages) << metrics;
  EXPECT_EQ(Sample(metrics, "tablemates_recorder_batch_messages_sum"), kMessages) << metrics;
  const double trips = Sample(metrics, "tablemates_redis_round_trips_total").value_or(-1);
  EXPECT_GE(trips, 2 * Sample(metrics, "tablemates_recorder_batch_messages_count").value_or(0));
  EXPECT_LT(trips, kMessages) << "a backlog goes in batches";
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out, " recorder :{&{Pipeline:true BatchMessages:200}}\n"), 1u) << out;
  EXPECT_EQ(Count(out, " MinBytes:0 MaxBytes:0 FetchWaitMaxMs:10}}\n"), 1u) << out;
  EXPECT_EQ(Count(out, "[ERR]"), 0u) << out;
}

// Every write on disk before its reply: a batch whose replies the kill cut
// off is sent again to the restarted server.
TEST_F(Pipelined, RedisKilledMidBatchAndRestartedOnItsDataLosesNothing) {
  constexpr int kMessages = 20000;
  ASSERT_FALSE(stack_->RestartRedisWith(
      {.password = "", .extra_args = {"--appendonly", "yes", "--appendfsync", "always"}, .ready_timeout = 10s}));
  Publish();
  auto worker = stack_->StartWorker();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("r", kMessages)));
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= 2000; }, 60s));
  ASSERT_FALSE(stack_->Redis().Stop());
  ASSERT_TRUE(worker->WaitForStdout("playuser redis unreachable", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Redis().Restart());
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 120s))
      << "recorded " << stack_->DBSize() / 2 << " of " << kMessages << "\n" << worker->Stdout();
  EXPECT_EQ(WithoutTTL("r", kMessages), 0);
  EXPECT_EQ(Count(worker->Stdout(), "playuser redis answers again"), 1u) << worker->Stdout();
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

// Offsets are stored only once a batch is done: the next member resumes
// from the last commit, some messages come twice, none is missing.
TEST_F(Pipelined, WorkerKilledMidBatchLosesNothing) {
  constexpr int kMessages = 30000;
  Publish();
  ASSERT_FALSE(stack_->Produce(Messages("k", kMessages)));
  auto first = stack_->StartWorker();
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= kMessages / 4; }, 120s)) << first->Stdout();
  first->Signal(SIGKILL);
  ASSERT_EQ(first->Wait(10s), 128 + SIGKILL);
  const long long at_kill = stack_->DBSize();
  ASSERT_LT(at_kill, 2 * kMessages) << "the stream ended before the kill";

  auto second = stack_->StartWorker();
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 180s))
      << "recorded " << stack_->DBSize() / 2 << " of " << kMessages << "\n" << second->Stdout();
  EXPECT_EQ(WithoutTTL("k", kMessages), 0);
  std::printf("killed with %lld of %d messages recorded\n", at_kill / 2, kMessages);
  second->Signal(SIGINT);
  EXPECT_EQ(second->Wait(30s), 0);
}

// The EXPIREs of a batch refused, then the worker's connection reset while
// it waits: the EXPIREs go again on a fresh connection, the ZADDs are not
// sent again, and every key gets its time to live.
TEST_F(Pipelined, ConnectionResetBetweenTheTwoPhasesLosesNothing) {
  constexpr int kMessages = 300;
  Publish();
  auto worker = stack_->StartWorker();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  RedisServer& redis = stack_->Redis();
  ASSERT_FALSE(redis.Command({"ACL", "SETUSER", "default", "-expire"}).err);
  ASSERT_FALSE(stack_->Produce(Messages("c", kMessages)));
  ASSERT_TRUE(worker->WaitForStdout("playuser redis noperm, retrying EXPIRE playUser_c", 60s)) << worker->Stdout();
  ASSERT_FALSE(redis.Command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}).err);
  ASSERT_FALSE(redis.Command({"ACL", "SETUSER", "default", "+expire"}).err);

  EXPECT_TRUE(Eventually([&] { return WithoutTTL("c", kMessages) == 0; }, 60s)) << worker->Stdout();
  EXPECT_EQ(stack_->DBSize(), 2 * kMessages);
  const std::string stats = redis.Command({"INFO", "commandstats"}).value.str;
  const auto at = stats.find("cmdstat_zadd:calls=");
  ASSERT_NE(at, std::string::npos) << stats;
  EXPECT_EQ(std::atoll(stats.c_str() + at + 19), 2 * kMessages) << "every ZADD once, none sent again";
  const std::string out = worker->Stdout();
  EXPECT_GE(Count(out, ", retrying EXPIRE "), 1u) << out;
  EXPECT_EQ(Count(out, ", retrying ZADD "), 0u) << out;
  EXPECT_EQ(Count(out, "playuser redis answers again, EXPIRE playUser_c"), 1u) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

}  // namespace
}  // namespace e2e
