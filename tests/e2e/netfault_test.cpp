// The worker in a network namespace of its own, its servers across a veth
// pair, and faults on that wire: black holes, replies lost, random loss. The
// worker reaches Redis and the MySQL test port on the test side's veth
// address, so the faults hit its own sockets; the Kafka mock, MariaDB and the
// configuration service listen on the test side's loopback only and are
// reached through the namespace helper's relays, with a fault between the two
// relays. Each row streams messages through the fault and counts them.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/net/ports.h"
#include "testing/netns/delay_relay.h"
#include "testing/netns/fault.h"
#include "testing/netns/netns.h"
#include "testing/prometheus/exposition.h"
#include "testing/redis/redis_cluster.h"
#include "testing/stack/stack.h"
#include "tests/e2e/netfault_support.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

TEST(Netfault, RedisFaultsDuringAStreamLoseNothing) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();  // no namespaces: the suite fails, it does not pass empty

  using MakeFault = std::function<errors::Result<std::unique_ptr<Fault>>(Netns&, const std::string&, int)>;
  struct Row {
    const char* name;
    MakeFault fault;
    std::chrono::seconds lasts;
    bool times_out;  // a command meets the read time-out: one outage, one recovery
    int messages;
  };
  const Row rows[] = {
      // Nothing passes: the command in flight ends at the 3 s read time-out,
      // every connect tried during the hole at the 5 s dial time-out.
      {"black hole both ways",
       [](Netns& n, const std::string& host, int port) { return Fault::BlackHole(n, host, port, Way::kBoth); }, 60s,
       true, 6000},
      // Commands reach Redis and are applied, their replies never come back; the
      // worker sends them again. ZADD of the same member and score and EXPIRE of
      // the same time to live are idempotent: a command applied twice leaves the
      // same set, which Damaged checks.
      {"replies dropped, commands delivered",
       [](Netns& n, const std::string& host, int port) { return Fault::BlackHole(n, host, port, Way::kReplies); },
       20s, true, 6000},
      // TCP carries 5 % loss by retransmission, at the cost of its 200 ms
      // minimum retransmission time-out for every lost segment that nothing
      // follows; a read time-out is possible, not expected.
      {"5 % packet loss",
       [](Netns& n, const std::string& host, int port) { return Fault::Loss(n, host, port, 5); }, 60s, false,
       20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Site site(*ns);
    const auto prepared = site.Prepare();
    ASSERT_FALSE(prepared) << prepared.Text();
    site.Publish();
    site.Start();
    ASSERT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 60s)) << site.worker->Stdout();
    HealthWatch health(site.admin);
    ASSERT_TRUE(site.worker->WaitForStdout("kafka consumer rebalance", 60s)) << site.worker->Stdout();
    ASSERT_FALSE(site.stack.ProduceKeyed([&] {
      std::vector<std::pair<std::string, std::string>> keyed;
      for (int i = 0; i < row.messages; ++i) keyed.emplace_back(std::to_string(i), Message("f", i));
      return keyed;
    }()));
    // The stream flows before the fault comes.
    ASSERT_TRUE(Eventually([&] { return site.stack.DBSize() >= 2 * 300; }, 60s)) << site.worker->Stdout();
    const auto recorded_before = site.stack.DBSize() / 2;
    auto [fault, ferr] = row.fault(*ns, ns->TestAddress(), site.stack.Redis().Port());
    ASSERT_FALSE(ferr) << ferr.Text();
    const auto cut = Clock::now();
    const std::string outage = "playuser redis unreachable, retrying ";
    double to_first_line = NAN;
    if (row.times_out) {
      ASSERT_TRUE(site.worker->WaitForStdout(outage, 30s)) << site.worker->Stdout();
      to_first_line = Seconds(Clock::now() - cut);
      // Not before the read time-out of 3 s (a command sent just before the
      // cut waits a little less), and not much after it.
      EXPECT_GE(to_first_line, 2.5);
      EXPECT_LE(to_first_line, 3.0 + 5.0);
      EXPECT_TRUE(Eventually([&] { return site.Metric("tablemates_redis_up") == 0; }, 30s));
      EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 503; }, 30s));
      EXPECT_EQ(site.Probe("/readyz").body, "redis is down: unreachable\n");
    }
    // The fault lasts its time whatever the worker does meanwhile.
    std::this_thread::sleep_until(cut + row.lasts);
    const double tries = site.Metric(R"(tablemates_redis_errors_total{reason="unreachable"})");
    const auto recorded_at_heal = site.stack.DBSize() / 2;
    if (row.times_out) {
      EXPECT_EQ(Count(site.worker->Stdout(), "playuser redis answers again"), 0u) << "recovered during the cut";
    }
    ASSERT_FALSE(fault->Heal());
    const auto healed = Clock::now();
    double to_recovery = NAN;
    if (row.times_out) {
      // Each try on a fresh connection ends at a time-out, its connect too: an
      // unbounded connect would wait out the kernel's SYN retries (over 2 min).
      EXPECT_GE(tries, 3) << "tries during " << row.lasts.count() << " s";
      EXPECT_TRUE(site.worker->WaitForStdout("playuser redis answers again", 30s)) << site.worker->Stdout();
      to_recovery = Seconds(Clock::now() - healed);
      EXPECT_LE(to_recovery, 3.0 + 10.0);
    }
    EXPECT_TRUE(Eventually([&] { return site.AllRecorded(row.messages); }, 300s))
        << "recorded " << site.stack.DBSize() / 2 << " of " << row.messages << "\n" << site.worker->Stdout();
    const auto drained = Clock::now();
    EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 30s)) << site.Probe("/readyz").body;
    EXPECT_EQ(site.Metric("tablemates_redis_up"), 1);
    EXPECT_EQ(Damaged(site.stack, "f", std::min(row.messages, 6000)), 0);

    const std::string out = site.worker->Stdout();
    const auto reasons = OutageReasons(out);
    const std::size_t recoveries = Count(out, "playuser redis answers again");
    if (row.times_out) {
      EXPECT_EQ(reasons, std::vector<std::string>{"unreachable"}) << out;
      EXPECT_EQ(recoveries, 1u) << out;
    } else {
      // A time-out under loss is one outage and its recovery, never a line without the other.
      EXPECT_EQ(recoveries, reasons.size()) << out;
      EXPECT_TRUE(std::all_of(reasons.begin(), reasons.end(), [](const auto& r) { return r == "unreachable"; }));
    }
    const double redelivered = site.Recorded() - row.messages;
    EXPECT_GE(redelivered, 0);
    EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
    const double during = static_cast<double>(recorded_at_heal - recorded_before);
    const double after = static_cast<double>(row.messages - recorded_at_heal) / Seconds(drained - healed);
    std::printf(
        "%s for %lld s: first line after %.2f s, recovered %.2f s after the heal, %.0f failed tries; "
        "%.0f msg/s during the fault, %.0f after the heal, %d messages in %.1f s from the cut; 0 lost, %.0f redelivered, "
        "%zu outage line(s); /healthz slowest %.3f s of %d\n",
        row.name, static_cast<long long>(row.lasts.count()), to_first_line, to_recovery, tries,
        during / static_cast<double>(row.lasts.count()), after, row.messages, Seconds(drained - cut), redelivered,
        reasons.size(), health.Slowest(), health.Asked());
    site.worker->Signal(SIGINT);
    EXPECT_EQ(site.worker->Wait(30s), 0);
  }
}

// A MySQL server that never answers at start: each pool's connect ends at the
// connector's 10 s connect time-out, and the start fails naming the pool.
TEST(Netfault, MySQLBlackHoledAtStartFailsTheStartWithinTheConnectTimeOut) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();
  struct Row {
    const char* name;
    bool club_cut;  // the pool of "mysql"; else that of "mysql_zhanji"
    std::string line;
  };
  const Row rows[] = {
      {"the club pool", true, "server start failed when mysql init:"},
      {"the zhanji pool", false, "server start failed when zhanji mysql init:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Site site(*ns);
    const auto prepared = site.Prepare();
    ASSERT_FALSE(prepared) << prepared.Text();
    // A port on the test side's veth address; the black hole makes sure no packet ever comes back.
    const int port = FreeLoopbackPort();
    const std::string cut_host = ns->TestAddress() + ":" + std::to_string(port);
    auto [fault, ferr] = Fault::BlackHole(*ns, ns->TestAddress(), port, Way::kBoth);
    ASSERT_FALSE(ferr) << ferr.Text();
    StackSettings settings;
    (row.club_cut ? settings.mysql_host : settings.zhanji_host) = cut_host;
    site.Publish(settings);
    const auto start = Clock::now();
    site.Start();
    ASSERT_TRUE(site.worker->WaitForStdout("====load config end", 30s)) << site.worker->Stdout();
    const auto loaded = Clock::now();
    EXPECT_EQ(site.worker->Wait(60s), 1) << site.worker->Stdout();
    const double waited = Seconds(Clock::now() - loaded);
    const std::string out = site.worker->Stdout();
    EXPECT_EQ(Count(out, row.line), 1u) << out;
    // The connect waits its time-out (10 s), not less, and the start ends soon after.
    EXPECT_GE(waited, 9.5);
    EXPECT_LE(waited, 10.0 + 2.0);
    const auto at = out.find(row.line);
    const std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("'" + ns->TestAddress() + "'"), std::string::npos) << "the line names the host: " << line;
    std::printf("%s black-holed at start: exit 1 %.2f s after the configuration was read (%.2f s after the start): %s\n",
                row.name, waited, Seconds(Clock::now() - start), line.c_str());
  }
}

// The configuration service cut while a long poll waits: the poll ends at its
// 90 s time-out with one failing line, the worker records meanwhile, and the
// change released during the cut is applied once the wire heals. The service
// sits behind the relays, so the cut is between them: the worker's own
// connection stays up and only its request's time-out ends the poll.
TEST(Netfault, ConfigServiceBlackHoledDuringALongPollIsWaitedOut) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();
  Site site(*ns);
  const auto prepared = site.Prepare();
  ASSERT_FALSE(prepared) << prepared.Text();
  site.Publish();
  site.Start();
  ASSERT_TRUE(site.worker->WaitForStdout("kafka consumer rebalance", 60s)) << site.worker->Stdout();
  HealthWatch health(site.admin);
  const std::size_t polls = site.stack.Config().Requests("/notifications/").size();
  ASSERT_TRUE(site.stack.Config().WaitForRequests("/notifications/", polls + 1, 30s));

  auto [fault, ferr] =
      Fault::BlackHole(*ns, ns->TestAddress(), PortOf(site.stack.Config().Address()), Way::kBoth);
  ASSERT_FALSE(ferr) << ferr.Text();
  const auto cut = Clock::now();
  constexpr int kMessages = 500;
  ASSERT_FALSE(site.stack.Produce(Messages("c", kMessages)));
  StackSettings changed;
  changed.log_level = 3;
  site.Publish(changed);
  const std::string failing = "confcenter notifications failing: ";
  ASSERT_TRUE(site.worker->WaitForStdout(failing, 90s + 30s)) << site.worker->Stdout();
  const double to_line = Seconds(Clock::now() - cut);
  // The poll in flight at the cut started less than a hold (500 ms) and a
  // poll interval before it.
  EXPECT_GE(to_line, 85.0);
  EXPECT_LE(to_line, 90.0 + 5.0);
  EXPECT_TRUE(Eventually([&] { return site.AllRecorded(kMessages); }, 60s))
      << "recorded during the cut: " << site.stack.DBSize() / 2;
  EXPECT_EQ(Count(site.worker->Stdout(), "====load config end"), 1u) << "a change came through the cut";
  ASSERT_FALSE(fault->Heal());
  const auto healed = Clock::now();
  EXPECT_TRUE(Eventually([&] { return Count(site.worker->Stdout(), "====load config end") == 2; }, 60s))
      << site.worker->Stdout();
  const double to_applied = Seconds(Clock::now() - healed);
  const std::string out = site.worker->Stdout();
  EXPECT_NE(out.find("Level:3"), std::string::npos) << out;
  EXPECT_EQ(Count(out, failing), 1u) << out;
  EXPECT_EQ(Count(out, "confcenter notifications recovered"), 1u) << out;
  EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
  std::printf(
      "configuration service black-holed during a long poll: failing line %.2f s after the cut, the change "
      "applied %.2f s after the heal; %d messages recorded during the cut, 0 lost; /healthz slowest %.3f s of %d\n",
      to_line, to_applied, kMessages, health.Slowest(), health.Asked());
  site.worker->Signal(SIGINT);
  EXPECT_EQ(site.worker->Wait(30s), 0);
}

// The broker cut for longer than the session time-out (30 s): commits fail
// meanwhile, the group re-forms once the wire heals, and what was not
// committed comes again. The mock sits behind the relays, so the cut is
// between them.
TEST(Netfault, BrokerBlackHoledLongerThanTheSessionRejoinsAndLosesNothing) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();
  Site site(*ns);
  const auto prepared = site.Prepare();
  ASSERT_FALSE(prepared) << prepared.Text();
  site.Publish();
  site.Start();
  ASSERT_TRUE(site.worker->WaitForStdout("kafka consumer rebalance", 60s)) << site.worker->Stdout();
  HealthWatch health(site.admin);
  const auto keyed = [](const std::string& tag, int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(tag + std::to_string(i), Message(tag, i));
    return out;
  };
  constexpr int kBefore = 3000;
  constexpr int kDuring = 1000;
  ASSERT_FALSE(site.stack.ProduceKeyed(keyed("k", kBefore)));
  ASSERT_TRUE(Eventually([&] { return site.stack.DBSize() >= 2 * 300; }, 60s)) << site.worker->Stdout();
  const std::size_t rebalances = Count(site.worker->Stdout(), "kafka consumer rebalance");

  auto [fault, ferr] =
      Fault::BlackHole(*ns, ns->TestAddress(), PortOf(site.stack.Kafka().Bootstraps()), Way::kBoth);
  ASSERT_FALSE(ferr) << ferr.Text();
  const auto cut = Clock::now();
  ASSERT_FALSE(site.stack.ProduceKeyed(keyed("m", kDuring)));  // the test's producer is on the test side
  constexpr auto kLasts = 60s;
  std::this_thread::sleep_until(cut + kLasts);  // the fault lasts its time
  const auto recorded_at_heal = site.stack.DBSize() / 2;
  ASSERT_FALSE(fault->Heal());
  const auto healed = Clock::now();
  EXPECT_TRUE(Eventually([&] { return site.stack.DBSize() / 2 > recorded_at_heal; }, 180s));
  const double to_moving = Seconds(Clock::now() - healed);
  EXPECT_TRUE(Eventually([&] { return site.AllRecorded(kBefore + kDuring); }, 180s))
      << "recorded " << site.stack.DBSize() / 2 << " of " << kBefore + kDuring << "\n" << site.worker->Stdout();
  EXPECT_EQ(Damaged(site.stack, "m", kDuring), 0);

  const std::string out = site.worker->Stdout();
  const std::size_t rejoined = Count(out, "kafka consumer rebalance") - rebalances;
  EXPECT_GE(rejoined, 1u) << "the group did not re-form\n" << out;
  const double redelivered = site.Recorded() - (kBefore + kDuring);
  EXPECT_GE(redelivered, 0);
  const double commit_failures = site.Summed("tablemates_kafka_commit_failures_total");
  EXPECT_GE(commit_failures, 1) << "commits failed during the cut, uncounted";
  EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 60s)) << site.Probe("/readyz").body;
  EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
  std::printf(
      "broker black-holed for %lld s: %lld messages recorded by the heal, recording again %.2f s after the heal; "
      "%zu rebalance line(s) after the cut, %zu client error line(s), %.0f failed commits, %.0f redelivered, 0 lost; "
      "/healthz slowest %.3f s of %d\n",
      static_cast<long long>(kLasts.count()), static_cast<long long>(recorded_at_heal), to_moving, rejoined,
      Count(out, "kafka consumer error:"), commit_failures, redelivered, health.Slowest(), health.Asked());
  site.worker->Signal(SIGINT);
  EXPECT_EQ(site.worker->Wait(30s), 0);
}

// Redis 20 ms ± 5 ms away each way (a delaying relay on the test side): one
// command at a time pays a round trip per command, the pipelined recorder one
// per phase of a batch. Each mode on a stack of its own, in the same run.
TEST(Netfault, RedisAtTwentyMillisecondsEachWayRecordsInBothModes) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();
  struct Mode {
    const char* name;
    std::string document;  // appended to the configuration document
    int messages;
  };
  const Mode modes[] = {
      {"one command at a time", "", 100},
      {"pipelined", "recorder:\n  pipeline: true\n  batch_messages: 200\n", 4000},
  };
  std::vector<double> rates;
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    Site site(*ns);
    const auto prepared = site.Prepare();
    ASSERT_FALSE(prepared) << prepared.Text();
    auto [relay, rerr] = DelayRelay::Start(ns->TestAddress(), site.stack.Redis().Address(), {20ms, 5ms});
    ASSERT_FALSE(rerr) << rerr.Text();
    StackSettings settings;
    settings.redis_addr = relay->Address();
    settings.extra = mode.document;
    site.Publish(settings);
    site.Start();
    ASSERT_TRUE(site.worker->WaitForStdout("kafka consumer rebalance", 60s)) << site.worker->Stdout();
    HealthWatch health(site.admin);
    const auto start = Clock::now();
    ASSERT_FALSE(site.stack.Produce(Messages("d", mode.messages)));
    EXPECT_TRUE(Eventually([&] { return site.AllRecorded(mode.messages); }, 300s))
        << "recorded " << site.stack.DBSize() / 2 << " of " << mode.messages << "\n" << site.worker->Stdout();
    const double took = Seconds(Clock::now() - start);
    rates.push_back(mode.messages / took);
    EXPECT_EQ(Damaged(site.stack, "d", mode.messages), 0);
    const std::string out = site.worker->Stdout();
    EXPECT_TRUE(OutageReasons(out).empty()) << "latency far below the read time-out is no outage\n" << out;
    EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
    std::printf("Redis at 20 ms +- 5 ms each way, %s: %d messages in %.1f s, %.0f msg/s; 0 lost; "
                "/healthz slowest %.3f s of %d\n",
                mode.name, mode.messages, took, rates.back(), health.Slowest(), health.Asked());
    site.worker->Signal(SIGINT);
    EXPECT_EQ(site.worker->Wait(30s), 0);
  }
  // A round trip per batch phase instead of per command: far more than 5 times as many.
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_GT(rates[1], 5 * rates[0]);
}

// A Redis Cluster master cut from the worker only: the cluster still sees it,
// so nothing fails over, and the worker waits the cut out. The nodes listen on
// the test side's loopback and are relayed, so the cut is between the relays.
TEST(Netfault, ClusterMasterCutFromTheWorkerOnlyIsWaitedOut) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();
  auto [cluster, cerr] = RedisCluster::Start();
  ASSERT_FALSE(cerr) << cerr.Text();
  for (const auto& seed : cluster->Seeds()) ASSERT_FALSE(ns->Forward(PortOf(seed)));
  const auto keys = [&] {
    long long n = 0;
    auto [masters, err] = cluster->Masters();
    for (const auto& m : masters) n += cluster->Command(m.address, {"DBSIZE"}).value.integer;
    return n;
  };
  Site site(*ns);
  const auto prepared = site.Prepare();
  ASSERT_FALSE(prepared) << prepared.Text();
  StackSettings settings;
  settings.redis_cluster = cluster->Seeds();
  site.Publish(settings);
  site.Start();
  ASSERT_TRUE(site.worker->WaitForStdout("kafka consumer rebalance", 60s)) << site.worker->Stdout();
  HealthWatch health(site.admin);
  constexpr int kMessages = 4000;
  ASSERT_FALSE(site.stack.Produce(Messages("g", kMessages)));
  ASSERT_TRUE(Eventually([&] { return keys() >= 2 * 300; }, 60s)) << site.worker->Stdout();
  auto [masters, merr] = cluster->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  ASSERT_FALSE(masters.empty());
  const std::string victim = masters[0].address;
  auto [fault, ferr] = Fault::BlackHole(*ns, ns->TestAddress(), PortOf(victim), Way::kBoth);
  ASSERT_FALSE(ferr) << ferr.Text();
  const auto cut = Clock::now();
  ASSERT_TRUE(site.worker->WaitForStdout("playuser redis unreachable, retrying ", 30s)) << site.worker->Stdout();
  const double to_first_line = Seconds(Clock::now() - cut);
  EXPECT_LE(to_first_line, 3.0 + 5.0);
  EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 503; }, 30s));
  constexpr auto kLasts = 20s;
  std::this_thread::sleep_until(cut + kLasts);  // the fault lasts its time
  auto [still, serr] = cluster->Masters();
  EXPECT_TRUE(std::any_of(still.begin(), still.end(), [&](const auto& m) { return m.address == victim; }))
      << "the cluster failed the victim over";
  EXPECT_EQ(Count(site.worker->Stdout(), "playuser redis answers again"), 0u) << "recovered during the cut";
  ASSERT_FALSE(fault->Heal());
  const auto healed = Clock::now();
  EXPECT_TRUE(site.worker->WaitForStdout("playuser redis answers again", 30s)) << site.worker->Stdout();
  const double to_recovery = Seconds(Clock::now() - healed);
  EXPECT_TRUE(Eventually([&] { return keys() == 2LL * kMessages && site.Recorded() >= kMessages; }, 300s))
      << "recorded " << keys() / 2 << " of " << kMessages << "\n" << site.worker->Stdout();
  const std::string out = site.worker->Stdout();
  EXPECT_EQ(OutageReasons(out), std::vector<std::string>{"unreachable"}) << out;
  EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
  EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 30s)) << site.Probe("/readyz").body;
  EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
  std::printf("cluster master cut from the worker only for %lld s: first line after %.2f s, recovered %.2f s after "
              "the heal; 0 lost, %.0f redelivered; /healthz slowest %.3f s of %d\n",
              static_cast<long long>(kLasts.count()), to_first_line, to_recovery, site.Recorded() - kMessages,
              health.Slowest(), health.Asked());
  site.worker->Signal(SIGINT);
  EXPECT_EQ(site.worker->Wait(30s), 0);
}

}  // namespace
}  // namespace e2e
