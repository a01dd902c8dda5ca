// The worker's admin listener (TABLEMATES_ADMIN_ADDR) against the real
// stack: what it scrapes, the probes through a Redis outage, the consumer
// lag, start-up failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/kafka/client_stats.h"
#include "pkg/redis/reason.h"
#include "testing/http/http_get.h"
#include "testing/memory/peak_memory.h"
#include "testing/net/listening.h"
#include "testing/net/tcp_client.h"
#include "testing/prometheus/exposition.h"
#include "tests/e2e/admin_fixture.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

TEST_F(Admin, ListensOnlyWhenAskedAndThenOnlyOnTheGivenAddress) {
  auto plain = Start(false);
  ASSERT_TRUE(plain->WaitForStdout("kafka consumer rebalance", kConsume)) << plain->Stdout();
  EXPECT_EQ(testsupport::ListeningAddresses(plain->Pid()), std::vector<std::string>{});
  EXPECT_EQ(plain->Stdout().find("admin listener"), std::string::npos);
  StopInOrder(*plain);

  // A group of its own: the one left behind would take its session time-out to rebalance.
  StackSettings other;
  other.group = "admin-e2e-" + std::to_string(::getpid());
  auto worker = Start(true, other);
  WaitReady(*worker);
  EXPECT_EQ(testsupport::ListeningAddresses(worker->Pid()), std::vector<std::string>{address_});
  EXPECT_NE(worker->Stdout().find("admin listener on " + address_ + ": /metrics /healthz /readyz"), std::string::npos)
      << worker->Stdout();
  const auto health = Probe(address_, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  StopInOrder(*worker);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The series an on-call engineer alerts on: the consumer's partitions, the
// client's errors, the configuration service's polls, the process.
TEST_F(Admin, PartitionsConfigurationPollsAndProcessFiguresAreTrue) {
  const double before = Now();
  auto worker = Start();
  WaitReady(*worker);
  constexpr char kAssigned[] = R"(tablemates_kafka_partitions_assigned{topic="playuser"})";
  constexpr char kTopic[] = R"(tablemates_kafka_topic_partitions{topic="playuser"})";
  std::string text =
      ScrapeUntil([&](const std::string& t) { return SampleOr(t, kAssigned) == 2 && SampleOr(t, kTopic) == 2; }, 30s);
  EXPECT_EQ(SampleOr(text, kAssigned), 2) << "the only member holds both partitions\n" << text;
  EXPECT_EQ(SampleOr(text, kTopic), 2) << text;
  for (std::string_view reason : kafka::kCommitFailureReasons) {
    EXPECT_EQ(SampleOr(text, R"(tablemates_kafka_commit_failures_total{reason=")" + std::string(reason) + "\"}"), 0)
        << reason << "\n" << text;
  }
  EXPECT_GE(SampleOr(text, "tablemates_kafka_rebalances_total"), 1) << text;
  for (std::string_view reason : redis::kReasons) {
    EXPECT_EQ(SampleOr(text, R"(tablemates_redis_errors_total{reason=")" + std::string(reason) + "\"}"), 0)
        << "every reason from the first scrape: " << reason << "\n" << text;
  }
  EXPECT_GT(SampleOr(text, "process_virtual_memory_bytes"), SampleOr(text, "process_resident_memory_bytes")) << text;
  for (std::string_view reason : kafka::kErrorReasons) {
    EXPECT_FALSE(std::isnan(SampleOr(text, R"(tablemates_kafka_errors_total{reason=")" + std::string(reason) + "\"}")))
        << reason << " missing in\n" << text;
  }

  // The process: started within the test, its figures plausible.
  EXPECT_GE(SampleOr(text, "process_start_time_seconds"), before - 1) << text;
  EXPECT_LE(SampleOr(text, "process_start_time_seconds"), Now()) << text;
  EXPECT_GT(SampleOr(text, "process_resident_memory_bytes"), 1 << 20) << text;
  EXPECT_GE(SampleOr(text, "process_cpu_seconds_total"), 0) << text;
  EXPECT_GT(SampleOr(text, "process_open_fds"), 3) << text;
  EXPECT_GE(SampleOr(text, "process_max_fds"), SampleOr(text, "process_open_fds")) << text;

  // The configuration service answers, then stops answering sense or fails
  // to answer, then answers again: the success flag follows, the time of the
  // last poll that worked stands still meanwhile.
  constexpr char kOk[] = "tablemates_config_last_request_success";
  constexpr char kLast[] = "tablemates_config_last_success_timestamp_seconds";
  EXPECT_EQ(SampleOr(text, kOk), 1) << text;
  const double first = SampleOr(text, kLast);
  EXPECT_GE(first, before) << text;
  EXPECT_LE(first, Now()) << text;
  auto& service = stack_->Config();
  int level = 2;
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* path;  // the requests that fail
  };
  const Case cases[] = {
      {"notifications not JSON", [&] { service.OverrideNotifications(200, "{"); }, "/notifications/v2"},
      {"notifications 500", [&] { service.OverrideNotifications(500, ""); }, "/notifications/v2"},
      // Between two tries of the fetch, the notification request that leads
      // to the next one works: the flag stays 0 all the same.
      {"fetch 503",
       [&] {
         service.OverrideFetch(Stack::kNamespace, 503, "");
         StackSettings changed;
         changed.log_level = level = 5 - level;
         stack_->Publish(changed);
       },
       "/configs/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail();
    text = ScrapeUntil([&](const std::string& t) { return SampleOr(t, kOk) == 0; }, 60s);
    ASSERT_EQ(SampleOr(text, kOk), 0) << text;
    const double stale = SampleOr(text, kLast);
    for (std::size_t failed = service.Requests(c.path).size(), n = failed + 1; n <= failed + 2; ++n) {
      ASSERT_TRUE(service.WaitForRequests(c.path, n, 60s));
      text = Scrape(address_);
      EXPECT_EQ(SampleOr(text, kOk), 0) << text;
      EXPECT_EQ(SampleOr(text, kLast), stale) << text;
    }
    service.ClearOverrides();
    text = ScrapeUntil([&](const std::string& t) { return SampleOr(t, kOk) == 1 && SampleOr(t, kLast) > stale; }, 60s);
    EXPECT_EQ(SampleOr(text, kOk), 1) << text;
    EXPECT_GT(SampleOr(text, kLast), stale) << text;
  }
  StopInOrder(*worker);
}

TEST_F(Admin, RedisOutageTurnsReadyzAndRedisUpDownUntilItRecovers) {
  auto worker = Start();
  WaitReady(*worker);
  ASSERT_FALSE(stack_->Produce(Pairs("before", 1)));
  // Recorded, not only written: a kill before the last reply comes back
  // makes the worker send that command again to the restarted server.
  const std::string before = ScrapeUntil([](const std::string& t) { return SampleOr(t, kRecorded) == 1; }, kConsume);
  ASSERT_EQ(SampleOr(before, kRecorded), 1) << before;
  ASSERT_EQ(stack_->DBSize(), 2);

  ASSERT_FALSE(stack_->Redis().Stop());
  ASSERT_FALSE(stack_->Produce(Pairs("during", 3)));
  std::string text = ScrapeUntil([](const std::string& t) { return SampleOr(t, "tablemates_redis_up") == 0; }, 30s);
  EXPECT_EQ(SampleOr(text, "tablemates_redis_up"), 0) << text;
  EXPECT_GE(SampleOr(text, R"(tablemates_redis_errors_total{reason="unreachable"})"), 1) << text;
  const auto down = Probe(address_, "/readyz");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body, "redis is down: unreachable\n");
  EXPECT_TRUE(down.body.ends_with("\n"));
  EXPECT_EQ(down.body.find('\n'), down.body.size() - 1) << "one line: " << down.body;
  EXPECT_EQ(Probe(address_, "/healthz").status, 200) << "alive all the same";

  ASSERT_FALSE(stack_->Redis().Restart());
  EXPECT_TRUE(Eventually([&] { return Probe(address_, "/readyz").status == 200; }, 30s));
  text = ScrapeUntil([](const std::string& t) { return SampleOr(t, kRecorded) == 4; }, kConsume);
  EXPECT_EQ(SampleOr(text, "tablemates_redis_up"), 1) << text;
  EXPECT_EQ(SampleOr(text, kRecorded), 4) << text;
  EXPECT_EQ(stack_->DBSize(), 6) << "the messages of the outage are recorded after it";
  StopInOrder(*worker);
}

TEST_F(Admin, LagShowsTheBacklogAndFallsToZeroOnceItIsDrained) {
  // Enough for several statistics intervals of backlog; the mock cluster
  // keeps about 25,000 messages per partition.
  constexpr int kMessages = 15000;
  stack_->Publish({});
  ASSERT_FALSE(stack_->Produce(Pairs("l", kMessages)));
  auto worker = Start();

  const auto lags = [](const std::string& text) {
    std::vector<double> out;
    for (int p = 0; p < 2; ++p) {
      out.push_back(SampleOr(text, R"(tablemates_kafka_consumer_lag{partition=")" + std::to_string(p) +
                                       R"(",topic="playuser"})"));
    }
    return out;
  };
  const auto total = [&](const std::string& text) {
    double sum = 0;
    for (double v : lags(text)) sum += v;  // NaN while a partition is not reported
    return sum;
  };
  std::string text = ScrapeUntil([&](const std::string& t) { return total(t) > 0; }, kConsume);
  EXPECT_GT(total(text), 0) << text;
  EXPECT_LE(total(text), kMessages) << text;
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 120s)) << stack_->DBSize();
  text = ScrapeUntil([&](const std::string& t) { return total(t) == 0; }, 10s);
  EXPECT_EQ(lags(text), (std::vector<double>{0, 0})) << text;
  StopInOrder(*worker);
}

// While Redis is down the worker fetches no further than its prefetch, so
// the lag must come from the partitions' ends on the broker, not from what
// was fetched: the messages produced once the prefetch is full count too.
// The prefetch is made small here (64 KB; one fetch still brings up to
// 1 MB a partition), so that what fills it stays within what the mock
// cluster keeps of a partition (5 MB).
TEST_F(Admin, LagDuringARedisOutageCountsThePartitionsNotThePrefetch) {
  testsupport::StackSettings settings;
  settings.kafka_extra = "  queued_min_messages: 100\n  queued_max_messages_kbytes: 64\n";
  constexpr int kFillsThePrefetch = 3000;  // of 1 KB each: 1.5 MB a partition
  const auto padded = [](std::vector<std::string> messages) {
    for (std::string& m : messages) m.insert(m.size() - 1, R"(,"pad":")" + std::string(1000, 'x') + "\"");
    return messages;
  };
  const auto sum_lag = [](const std::string& text) {
    double sum = 0;
    for (int p = 0; p < 2; ++p) {
      sum += SampleOr(text, R"(tablemates_kafka_consumer_lag{partition=")" + std::to_string(p) +
                                R"(",topic="playuser"})");
    }
    return sum;  // NaN while a partition is not reported
  };
  const int rows[] = {500, 20000};
  for (const int produced : rows) {
    SCOPED_TRACE(produced);
    if (produced != rows[0]) SetUp();  // a stack of its own for each row
    auto worker = Start(true, settings);
    WaitReady(*worker);
    ASSERT_FALSE(stack_->Produce(Pairs("before", 1)));
    ASSERT_EQ(SampleOr(ScrapeUntil([](const std::string& t) { return SampleOr(t, kRecorded) == 1; }, kConsume),
                       kRecorded),
              1);

    ASSERT_FALSE(stack_->Redis().Stop());
    const auto behind_by = [&](int messages) {
      return [&, messages](const std::string& t) { return sum_lag(t) >= messages - (SampleOr(t, kRecorded) - 1); };
    };
    ASSERT_FALSE(stack_->Produce(padded(Pairs("fill", kFillsThePrefetch))));
    std::string text = ScrapeUntil(behind_by(kFillsThePrefetch), 10s);
    ASSERT_TRUE(behind_by(kFillsThePrefetch)(text)) << "sum of the lag " << sum_lag(text);
    ASSERT_FALSE(stack_->Produce(Pairs("during", produced)));
    text = ScrapeUntil(behind_by(kFillsThePrefetch + produced), 10s);
    EXPECT_TRUE(behind_by(kFillsThePrefetch + produced)(text))
        << "sum of the lag " << sum_lag(text) << ", recorded " << SampleOr(text, kRecorded) << ", produced "
        << kFillsThePrefetch << " + " << produced << " during the outage";

    ASSERT_FALSE(stack_->Redis().Restart());
    // The first message's keys may go with the killed server.
    const int keys = 2 * (kFillsThePrefetch + produced);
    EXPECT_TRUE(Eventually([&] { return stack_->DBSize() >= keys; }, 120s)) << stack_->DBSize();
    EXPECT_EQ(sum_lag(ScrapeUntil([&](const std::string& t) { return sum_lag(t) == 0; }, 10s)), 0);
    StopInOrder(*worker);
  }
}

TEST_F(Admin, ProbesAnswerWhileIdleAndSlowConnectionsAreHeldAndTheseAreDroppedSoon) {
  auto worker = Start();
  WaitReady(*worker);
  std::vector<std::unique_ptr<TcpClient>> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(std::make_unique<TcpClient>(address_));
    ASSERT_TRUE(held.back()->Connected());
    // Half send nothing, half the start of a request.
    if (i % 2 == 1) {
      ASSERT_TRUE(held.back()->Send("GET /metrics HTTP/1.1\r\nHost: a\r\n"));
    }
  }
  // With fewer threads than held connections (civetweb's default here was 2,
  // with its 30 s request time-out) a probe waits until enough of them time out.
  for (const char* path : {"/healthz", "/readyz", "/metrics"}) {
    auto [reply, err] = testsupport::HttpRequest(address_, path, "GET", 10s);
    EXPECT_FALSE(err) << path << ": " << err.Text();
    EXPECT_EQ(reply.status, 200) << path;
  }
  // Within the short request time-out, not civetweb's default of 30 s.
  for (const auto& c : held) EXPECT_TRUE(c->ReadToEnd(20s).has_value()) << "still held";
  StopInOrder(*worker);
}

TEST_F(Admin, AListenerThatCannotStartEndsStartUpWithStatusOne) {
  const ListeningPort listening;
  ASSERT_TRUE(listening.Listening());
  const std::string taken = listening.Address();

  struct Case {
    std::string address;
    std::string line;
  };
  const std::string port = std::to_string(listening.Port());
  const std::string failed = "server start failed when admin listener init:";
  const Case cases[] = {
      {taken, failed + "admin listener on " + taken + ": address in use"},
      {"127.0.0.1:9100s", failed + "admin address 127.0.0.1:9100s: want host:port"},
      // Read by civetweb octet by octet modulo 256, these were 0.0.0.0 and 127.0.0.1.
      {"256.0.0.0:19470", failed + "admin address 256.0.0.0:19470: 256.0.0.0 is not an IPv4 address"},
      {"383.0.0.1:" + port, failed + "admin address 383.0.0.1:" + port + ": 383.0.0.1 is not an IPv4 address"},
      {"no-such-host.invalid:" + port,
       failed + "admin listener on no-such-host.invalid:" + port + ": cannot resolve no-such-host.invalid: "},
      {"192.0.2.1:" + port, failed + "admin listener on 192.0.2.1:" + port + ": cannot assign requested address"},
  };
  stack_->Publish({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto worker = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", c.address}});
    const auto status = worker->Wait(60s);
    ASSERT_TRUE(status.has_value()) << worker->Stdout();
    EXPECT_EQ(*status, 1);
    const std::string out = worker->Stdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("db close success!"), std::string::npos) << "no pool was open yet";
  }
}

// Releases the worker must not take: each is told on one line with its
// reason and counted as rejected, and the configuration of the start stays
// in force. A few kilobytes of aliases that would expand to gigabytes cost
// the running worker a few megabytes at most.
TEST_F(Admin, RefusedReleasesAreToldCountedAndLeaveTheConfigurationInForce) {
  auto worker = Start();
  WaitReady(*worker);
  const std::string doc = stack_->Document({});
  const auto lines = std::count(doc.begin(), doc.end(), '\n');
  std::string aliases = "s0: &s0 " + std::string(100'000, 'x') + "\n";  // 10 ** 4 times that, once read
  for (int level = 1; level <= 4; ++level) {
    const std::string name = "s" + std::to_string(level), below = "*s" + std::to_string(level - 1);
    aliases += name + ": &" + name + " [" + below;
    for (int i = 1; i < 10; ++i) aliases += ", " + below;
    aliases += "]\n";
  }
  struct Case {
    const char* name;
    std::string document;
    std::string line;
  };
  const std::string in_namespace = "change config err: namespace tablemates.yaml: ";
  const Case cases[] = {
      {"empty", "", "change config err: nothing to decode: no namespace holds any content (namespaces: tablemates.yaml)\n"},
      {"a list", "- " + doc.substr(0, doc.find('\n')) + "\n", in_namespace + "the document is a list, not a map\n"},
      {"a scalar", "tablemates\n", in_namespace + "the document is a text, not a map\n"},
      {"content after a second ---", "---\n---\n" + doc,
       in_namespace + "yaml: line 2: a second document starts here; a namespace holds one\n"},
      {"aliases beyond the budget", doc + aliases,
       in_namespace + "yaml: line " + std::to_string(lines + 3) +
           ", column 10: aliases expand beyond the budget of 1048576 bytes\n"},
  };
  double rejected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ResetPeakMemory(worker->Pid()));
    const long before = PeakMemoryKiB(worker->Pid());
    stack_->PublishRaw(c.document);
    ASSERT_TRUE(worker->WaitForStdout(c.line, 30s)) << worker->Stdout();
    const long grown = PeakMemoryKiB(worker->Pid()) - before;
    EXPECT_LT(grown, 40 * 1024) << grown << " KiB";
    ++rejected;
    const std::string text = ScrapeUntil(
        [&](const std::string& t) { return SampleOr(t, R"(tablemates_config_changes_total{result="rejected"})") == rejected; },
        30s);
    EXPECT_EQ(SampleOr(text, R"(tablemates_config_changes_total{result="rejected"})"), rejected) << text;
    EXPECT_EQ(SampleOr(text, R"(tablemates_config_changes_total{result="applied"})"), 0) << text;
  }
  EXPECT_EQ(Count(worker->Stdout(), "====load config end"), 1u) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Pairs("refused", 1)));
  EXPECT_TRUE(Eventually([&] { return !stack_->Set("playUser_refused0a").empty(); }, kConsume)) << worker->Stdout();

  stack_->Publish({});
  const std::string text = ScrapeUntil(
      [&](const std::string& t) { return SampleOr(t, R"(tablemates_config_changes_total{result="applied"})") == 1; }, 30s);
  EXPECT_EQ(SampleOr(text, R"(tablemates_config_changes_total{result="applied"})"), 1) << text;
  StopInOrder(*worker);
}

}  // namespace
}  // namespace e2e
