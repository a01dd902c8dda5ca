// The worker in a network namespace of its own, its servers across a veth
// pair, and faults on that wire: black holes, replies lost, random loss. The
// worker reaches Redis and the MySQL test port on the test side's veth
// address, so the faults hit its own sockets; the Kafka mock, MariaDB and the
// configuration service listen on the test side's loopback only and are
// reached through the namespace helper's relays, with a fault between the two
// relays; the mock's own knobs take its broker down or slow it. Each row
// streams messages through the fault, counts them, and reads /readyz and
// /metrics throughout.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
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

#include "testing/http/http_get.h"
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

// Reads /readyz and the readiness series of /metrics in a loop while it
// lives, each reading with its time, so that a row can check what they said
// during its fault and after its heal.
class ReadyWatch {
 public:
  struct Reading {
    Clock::time_point at;  // when both answers were in
    int status = 0;        // of /readyz; 0 when it did not answer
    std::string body;
    double redis_up = NAN;  // NAN when /metrics did not answer
    double joined = NAN;
    double config_ok = NAN;  // tablemates_config_last_request_success
  };

  explicit ReadyWatch(std::string admin) : admin_(std::move(admin)), thread_([this] { Run(); }) {}
  ~ReadyWatch() {
    stop_ = true;
    thread_.join();
  }
  ReadyWatch(const ReadyWatch&) = delete;
  ReadyWatch& operator=(const ReadyWatch&) = delete;

  // The readings taken between from and to.
  std::vector<Reading> Between(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mu_);
    std::vector<Reading> out;
    for (const Reading& r : readings_) {
      if (r.at >= from && r.at <= to) out.push_back(r);
    }
    return out;
  }

 private:
  void Run() {
    while (!stop_) {
      Reading r;
      const auto [ready, rerr] = HttpRequest(admin_, "/readyz", "GET", 2s);
      if (!rerr) {
        r.status = ready.status;
        r.body = ready.body;
      }
      const auto [metrics, merr] = HttpRequest(admin_, "/metrics", "GET", 2s);
      if (!merr && metrics.status == 200) {
        r.redis_up = Sample(metrics.body, "tablemates_redis_up").value_or(NAN);
        r.joined = Sample(metrics.body, "tablemates_kafka_group_joined").value_or(NAN);
        r.config_ok = Sample(metrics.body, "tablemates_config_last_request_success").value_or(NAN);
      }
      r.at = Clock::now();
      {
        std::lock_guard lock(mu_);
        readings_.push_back(std::move(r));
      }
      std::this_thread::sleep_for(200ms);  // the sampling interval, nothing waits on it
    }
  }
  const std::string admin_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Reading> readings_;
  std::thread thread_;
};

// How many readings said what: "200 ready x12, 503 redis is down: unreachable x40".
std::string Told(const std::vector<ReadyWatch::Reading>& readings) {
  std::vector<std::pair<std::string, int>> told;
  for (const auto& r : readings) {
    std::string what = std::to_string(r.status) + " " + r.body;
    while (!what.empty() && what.back() == '\n') what.pop_back();
    const auto it = std::find_if(told.begin(), told.end(), [&](const auto& t) { return t.first == what; });
    if (it == told.end()) {
      told.emplace_back(what, 1);
    } else {
      ++it->second;
    }
  }
  std::string out;
  for (const auto& [what, n] : told) out += (out.empty() ? "" : ", ") + what + " x" + std::to_string(n);
  return out.empty() ? "no reading" : out;
}

TEST(Netfault, RedisFaultsDuringAStreamLoseNothing) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();  // no namespaces: the suite fails, it does not pass empty

  using MakeFault = std::function<errors::Result<std::unique_ptr<Fault>>(Netns&, const std::string&, int)>;
  struct Row {
    const char* name;
    MakeFault fault;
    // Once the rules are in: what makes the worker meet them (null: the stream does).
    std::function<errors::Error(Site&)> then;
    std::chrono::seconds lasts;
    double times_out;  // the time-out the first failing try ends at: one outage, one recovery; 0: none expected
    int messages;
    bool pool_timeout_absent = false;  // no pool_timeout key at all; else pool_timeout: 0
  };
  const Row rows[] = {
      // Nothing passes: the command in flight ends at the read time-out, with
      // pool_timeout absent its 3 s default (0 gives the same: the replies'
      // row), every connect tried during the hole at the 5 s dial time-out.
      {"black hole both ways",
       [](Netns& n, const std::string& host, int port) { return Fault::BlackHole(n, host, port, Way::kBoth); },
       nullptr, 60s, 3.0, 6000, true},
      // New connections only: Redis drops the worker's connections, the command
      // goes again at once on a fresh one, whose connect is never answered and
      // ends at the 5 s dial time-out (pool_timeout, the read time-out, does not
      // bound a connect); so does every connect tried during the hole.
      {"black-holed connect",
       [](Netns& n, const std::string& host, int port) { return Fault::BlackHole(n, host, port, Way::kConnects); },
       [](Site& site) -> errors::Error {
         auto [killed, err] = site.stack.Redis().Command({"CLIENT", "KILL", "LADDR", site.RedisAddress()});
         if (err) return err;
         if (killed.integer < 1) return errors::New("the worker had no connection to Redis to drop");
         return {};
       },
       60s, 5.0, 6000, true},
      // Commands reach Redis and are applied, their replies never come back; the
      // worker sends them again. ZADD of the same member and score and EXPIRE of
      // the same time to live are idempotent: a command applied twice leaves the
      // same set, which Damaged checks.
      {"replies dropped, commands delivered",
       [](Netns& n, const std::string& host, int port) { return Fault::BlackHole(n, host, port, Way::kReplies); },
       nullptr, 60s, 3.0, 6000},
      // TCP carries 5 % loss by retransmission, at the cost of its 200 ms
      // minimum retransmission time-out for every lost segment that nothing
      // follows; a read time-out is possible, not expected.
      {"5 % packet loss",
       [](Netns& n, const std::string& host, int port) { return Fault::Loss(n, host, port, 5); }, nullptr, 60s,
       0, 20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool times_out = row.times_out > 0;
    Site site(*ns);
    const auto prepared = site.Prepare();
    ASSERT_FALSE(prepared) << prepared.Text();
    if (row.pool_timeout_absent) {
      StackSettings settings;
      settings.redis_addr = site.RedisAddress();
      std::string doc = site.stack.Document(settings);
      const std::string given = "  pool_timeout: 2\n";
      doc.erase(doc.find(given), given.size());
      site.stack.PublishRaw(doc);
    } else {
      site.Publish();
    }
    site.Start();
    ASSERT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 60s)) << site.worker->Stdout();
    HealthWatch health(site.admin);
    ReadyWatch ready(site.admin);
    const auto watched = Clock::now();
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
    if (row.then) {
      const auto err = row.then(site);
      ASSERT_FALSE(err) << err.Text();
    }
    const auto cut = Clock::now();
    const std::string outage = "playuser redis unreachable, retrying ";
    double to_first_line = NAN;
    auto first_line = cut;
    if (times_out) {
      ASSERT_TRUE(site.worker->WaitForStdout(outage, 30s)) << site.worker->Stdout();
      first_line = Clock::now();
      to_first_line = Seconds(first_line - cut);
      // Not before the time-out (a command sent just before the cut waits a
      // little less), and not much after it.
      EXPECT_GE(to_first_line, row.times_out - 0.5);
      EXPECT_LE(to_first_line, row.times_out + 5.0);
      EXPECT_TRUE(Eventually([&] { return site.Metric("tablemates_redis_up") == 0; }, 30s));
      EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 503; }, 30s));
      EXPECT_EQ(site.Probe("/readyz").body, "redis is down: unreachable\n");
    }
    // The fault lasts its time whatever the worker does meanwhile.
    std::this_thread::sleep_until(cut + row.lasts);
    const double tries = site.Metric(R"(tablemates_redis_errors_total{reason="unreachable"})");
    const auto recorded_at_heal = site.stack.DBSize() / 2;
    if (times_out) {
      EXPECT_EQ(Count(site.worker->Stdout(), "playuser redis answers again"), 0u) << "recovered during the cut";
    }
    ASSERT_FALSE(fault->Heal());
    const auto healed = Clock::now();
    double to_recovery = NAN;
    auto recovered = healed;
    if (times_out) {
      // Each try on a fresh connection ends at a time-out, its connect too: an
      // unbounded connect would wait out the kernel's SYN retries (over 2 min).
      EXPECT_GE(tries, 3) << "tries during " << row.lasts.count() << " s";
      EXPECT_TRUE(site.worker->WaitForStdout("playuser redis answers again", 30s)) << site.worker->Stdout();
      recovered = Clock::now();
      to_recovery = Seconds(recovered - healed);
      EXPECT_LE(to_recovery, 5.0 + 10.0);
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
    // What /readyz and redis_up said: ready up to the cut; through an outage
    // (from its first line to the heal) down, for the reason of the line, the
    // group still joined; ready again from the recovery on. A reading taken
    // within a second of a line may still say what held before it.
    const auto up = [](const ReadyWatch::Reading& r) { return r.status == 200 && r.redis_up == 1 && r.joined == 1; };
    const auto down = [](const ReadyWatch::Reading& r) {
      return r.status == 503 && r.body == "redis is down: unreachable\n" && r.redis_up == 0 && r.joined == 1;
    };
    const auto before = ready.Between(watched, cut);
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), up)) << Told(before);
    const auto during = ready.Between(first_line + 1s, healed);
    if (times_out) {
      EXPECT_FALSE(during.empty());
      EXPECT_TRUE(std::all_of(during.begin(), during.end(), down)) << Told(during);
      EXPECT_EQ(reasons, std::vector<std::string>{"unreachable"}) << out;
      EXPECT_EQ(recoveries, 1u) << out;
    } else {
      // A time-out under loss is one outage and its recovery, never a line without the other.
      EXPECT_EQ(recoveries, reasons.size()) << out;
      EXPECT_TRUE(std::all_of(reasons.begin(), reasons.end(), [](const auto& r) { return r == "unreachable"; }));
      if (reasons.empty()) {
        EXPECT_TRUE(std::all_of(during.begin(), during.end(), up)) << Told(during);
      } else {
        EXPECT_TRUE(std::all_of(during.begin(), during.end(), [&](const auto& r) { return up(r) || down(r); }))
            << Told(during);
      }
    }
    const auto after = ready.Between(recovered + 1s, drained);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), up)) << Told(after);
    const double redelivered = site.Recorded() - row.messages;
    EXPECT_GE(redelivered, 0);
    EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
    const double during_rate = static_cast<double>(recorded_at_heal - recorded_before);
    const double after_rate = static_cast<double>(row.messages - recorded_at_heal) / Seconds(drained - healed);
    std::printf(
        "%s for %lld s: first line after %.2f s, recovered %.2f s after the heal, %.0f failed tries; "
        "%.0f msg/s during the fault, %.0f after the heal, %d messages in %.1f s from the cut; 0 lost, %.0f redelivered, "
        "%zu outage line(s); /readyz during the fault: %s; /healthz slowest %.3f s of %d\n",
        row.name, static_cast<long long>(row.lasts.count()), to_first_line, to_recovery, tries,
        during_rate / static_cast<double>(row.lasts.count()), after_rate, row.messages, Seconds(drained - cut),
        redelivered, reasons.size(), Told(ready.Between(cut, healed)).c_str(), health.Slowest(), health.Asked());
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
  ReadyWatch ready(site.admin);
  const auto watched = Clock::now();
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
  const auto failed = Clock::now();
  const double to_line = Seconds(failed - cut);
  // The poll in flight at the cut started less than a hold (500 ms) and a
  // poll interval before it.
  EXPECT_GE(to_line, 85.0);
  EXPECT_LE(to_line, 90.0 + 5.0);
  EXPECT_TRUE(Eventually([&] { return site.AllRecorded(kMessages); }, 60s))
      << "recorded during the cut: " << site.stack.DBSize() / 2;
  EXPECT_EQ(Count(site.worker->Stdout(), "====load config end"), 1u) << "a change came through the cut";
  // A reading of the flag after the failing line before the heal.
  EXPECT_TRUE(Eventually([&] { return !ready.Between(failed + 1s, Clock::now()).empty(); }, 10s));
  ASSERT_FALSE(fault->Heal());
  const auto healed = Clock::now();
  EXPECT_TRUE(site.worker->WaitForStdout("confcenter notifications recovered", 60s)) << site.worker->Stdout();
  const auto recovered = Clock::now();
  EXPECT_TRUE(Eventually([&] { return Count(site.worker->Stdout(), "====load config end") == 2; }, 60s))
      << site.worker->Stdout();
  const double to_applied = Seconds(Clock::now() - healed);
  const auto applied = Clock::now();
  // Readiness does not depend on the service: ready and Redis up throughout.
  // Its own flag reads the latest request that ended: 1 while the cut poll
  // waits, 0 from the failing line to the recovery, 1 after it.
  const auto all = ready.Between(watched, applied);
  EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](const auto& r) {
    return r.status == 200 && r.redis_up == 1 && r.joined == 1;
  })) << Told(all);
  const auto config_ok = [&](Clock::time_point from, Clock::time_point to, double want) {
    const auto in = ready.Between(from, to);
    return !in.empty() && std::all_of(in.begin(), in.end(), [&](const auto& r) { return r.config_ok == want; });
  };
  EXPECT_TRUE(config_ok(watched, failed - 1s, 1));
  EXPECT_TRUE(config_ok(failed + 1s, healed, 0));
  EXPECT_TRUE(Eventually([&] { return !ready.Between(recovered + 1s, Clock::now()).empty(); }, 10s));
  EXPECT_TRUE(config_ok(recovered + 1s, Clock::now(), 1));
  const std::string out = site.worker->Stdout();
  EXPECT_NE(out.find("Level:3"), std::string::npos) << out;
  EXPECT_EQ(Count(out, failing), 1u) << out;
  EXPECT_EQ(Count(out, "confcenter notifications recovered"), 1u) << out;
  EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
  std::printf(
      "configuration service black-holed during a long poll: failing line %.2f s after the cut, the change "
      "applied %.2f s after the heal; %d messages recorded during the cut, 0 lost; /readyz throughout: %s; "
      "/healthz slowest %.3f s of %d\n",
      to_line, to_applied, kMessages, Told(all).c_str(), health.Slowest(), health.Asked());
  site.worker->Signal(SIGINT);
  EXPECT_EQ(site.worker->Wait(30s), 0);
}

// The broker out of reach or slow during a stream. Cut between the relays (a
// black hole: nothing answers, no reset) or down in the mock (its connections
// closed and new ones refused; behind the relays the worker sees each of its
// connections closed) for longer than the session time-out (30 s): commits
// fail meanwhile, the client gives its session up and /readyz says so, the
// group re-forms once the broker is back, and what was recorded but not
// committed comes again. Slow (every answer of the mock 500 ms late, far
// below librdkafka's time-outs): nothing fails and the group holds.
TEST(Netfault, BrokerFaultsDuringAStreamLoseNothing) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();
  using Heal = std::function<errors::Error()>;
  struct Row {
    const char* name;
    std::function<errors::Result<Heal>(Site&)> cut;
    std::chrono::seconds lasts;
    bool session_lost;    // no heartbeat answered for longer than the session time-out
    bool produce_during;  // the test's producer reaches the broker during the fault; else all comes before it
    int before;           // messages produced before the fault
  };
  const Row rows[] = {
      {"black-holed between the relays",
       [](Site& site) -> errors::Result<Heal> {
         auto [fault, err] =
             Fault::BlackHole(site.ns, site.ns.TestAddress(), PortOf(site.stack.Kafka().Bootstraps()), Way::kBoth);
         if (err) return {nullptr, err};
         std::shared_ptr<Fault> held(std::move(fault));
         return {[held] { return held->Heal(); }, {}};
       },
       60s, true, true, 3000},
      {"down in the mock",
       [](Site& site) -> errors::Result<Heal> {
         if (auto err = site.stack.Kafka().SetBrokerDown()) return {nullptr, err};
         return {[&site] { return site.stack.Kafka().SetBrokerUp(); }, {}};
       },
       60s, true, false, 3000},
      // Enough messages that its pace under the fault is measured over more
      // than a few seconds.
      {"500 ms round trip in the mock",
       [](Site& site) -> errors::Result<Heal> {
         if (auto err = site.stack.Kafka().SetBrokerRtt(500ms)) return {nullptr, err};
         return {[&site] { return site.stack.Kafka().SetBrokerRtt(0ms); }, {}};
       },
       30s, false, true, 20000},
  };
  const auto keyed = [](const std::string& tag, int n) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < n; ++i) out.emplace_back(tag + std::to_string(i), Message(tag, i));
    return out;
  };
  // The reasons of a family's series that are above 0: "transport 3, other 1".
  const auto above_zero = [](const std::string& body, const std::string& family) {
    std::string out;
    for (std::size_t at = 0; (at = body.find(family + "{reason=\"", at)) != std::string::npos; ++at) {
      const auto start = at + family.size() + 9;
      const auto quote = body.find('"', start);
      const auto end = body.find('\n', quote);
      const double n = std::atof(body.c_str() + body.rfind(' ', end) + 1);
      if (n > 0) out += (out.empty() ? "" : ", ") + body.substr(start, quote - start) + " " + std::to_string(static_cast<long long>(n));
    }
    return out.empty() ? std::string("none") : out;
  };
  constexpr int kDuring = 1000;
  const std::string error_line = "kafka consumer error:";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Site site(*ns);
    const auto prepared = site.Prepare();
    ASSERT_FALSE(prepared) << prepared.Text();
    site.Publish();
    site.Start();
    ASSERT_TRUE(site.worker->WaitForStdout("kafka consumer rebalance", 60s)) << site.worker->Stdout();
    ASSERT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 60s)) << site.worker->Stdout();
    HealthWatch health(site.admin);
    ReadyWatch ready(site.admin);
    const auto watched = Clock::now();
    const int total = row.before + kDuring;
    ASSERT_FALSE(site.stack.ProduceKeyed(keyed("k", row.before)));
    // The stream flows, at a pace taken over a thousand messages before the fault.
    ASSERT_TRUE(Eventually([&] { return site.stack.DBSize() >= 2 * 300; }, 60s)) << site.worker->Stdout();
    const auto paced = Clock::now();
    const auto recorded_paced = site.stack.DBSize() / 2;
    ASSERT_TRUE(Eventually([&] { return site.stack.DBSize() >= 2 * 1300; }, 60s)) << site.worker->Stdout();
    const std::size_t rebalances = Count(site.worker->Stdout(), "kafka consumer rebalance");
    const std::size_t errors_before = Count(site.worker->Stdout(), error_line);
    const auto recorded_before = site.stack.DBSize() / 2;
    const double before_rate = static_cast<double>(recorded_before - recorded_paced) / Seconds(Clock::now() - paced);

    if (!row.produce_during) {
      ASSERT_FALSE(site.stack.ProduceKeyed(keyed("m", kDuring)));
    }
    auto [heal, cerr] = row.cut(site);
    ASSERT_FALSE(cerr) << cerr.Text();
    const auto cut = Clock::now();
    if (row.produce_during) {
      ASSERT_FALSE(site.stack.ProduceKeyed(keyed("m", kDuring)));
    }
    const auto until = cut + row.lasts;
    const auto left = [&] {
      return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    };
    // Watched while it lasts: the first client error line, and when the
    // messages ran out if they did.
    double to_first_error = NAN;
    auto ran_out = until;
    (void)Eventually(
        [&] {
          if (std::isnan(to_first_error) && Count(site.worker->Stdout(), error_line) > errors_before) {
            to_first_error = Seconds(Clock::now() - cut);
          }
          if (ran_out == until && site.stack.DBSize() >= 2LL * total) ran_out = Clock::now();
          return !std::isnan(to_first_error) && ran_out != until;
        },
        left());
    std::this_thread::sleep_until(until);  // the fault lasts its time
    const auto recorded_at_heal = site.stack.DBSize() / 2;
    ASSERT_FALSE(heal());
    const auto healed = Clock::now();
    double to_moving = 0;  // recording went on through the fault
    if (row.session_lost) {
      EXPECT_TRUE(Eventually([&] { return site.stack.DBSize() / 2 > recorded_at_heal; }, 180s));
      to_moving = Seconds(Clock::now() - healed);
    }
    EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 180s)) << site.Probe("/readyz").body;
    const auto ready_again = Clock::now();
    EXPECT_TRUE(Eventually([&] { return site.AllRecorded(total); }, 180s))
        << "recorded " << site.stack.DBSize() / 2 << " of " << total << "\n" << site.worker->Stdout();
    const auto drained = Clock::now();
    EXPECT_EQ(Damaged(site.stack, "m", kDuring), 0);

    const std::string out = site.worker->Stdout();
    const std::size_t rejoined = Count(out, "kafka consumer rebalance") - rebalances;
    const std::size_t error_lines = Count(out, error_line) - errors_before;
    const double redelivered = site.Recorded() - total;
    EXPECT_GE(redelivered, 0);
    const double commit_failures = site.Summed("tablemates_kafka_commit_failures_total");
    const std::string body = site.Probe("/metrics").body;
    // Readiness: ready up to the fault; Redis up throughout. A lost session
    // makes it "not joined" from the moment the client gives the session up
    // (its last heartbeat answered up to 3 s before the cut, so not before
    // about 27 s) to the rejoin after the heal; else it stays ready.
    const auto up = [](const ReadyWatch::Reading& r) { return r.status == 200 && r.redis_up == 1 && r.joined == 1; };
    const auto before = ready.Between(watched, cut);
    EXPECT_TRUE(std::all_of(before.begin(), before.end(), up)) << Told(before);
    const auto during = ready.Between(cut, healed);
    EXPECT_TRUE(std::all_of(during.begin(), during.end(), [](const auto& r) { return r.redis_up == 1; }))
        << "Redis was never cut";
    const auto lost = std::find_if(during.begin(), during.end(), [](const auto& r) { return r.status != 200; });
    double to_not_ready = NAN;
    if (row.session_lost) {
      ASSERT_NE(lost, during.end()) << "ready through the whole fault: " << Told(during);
      to_not_ready = Seconds(lost->at - cut);
      EXPECT_GE(to_not_ready, 25.0);
      EXPECT_TRUE(std::all_of(lost, during.end(), [](const auto& r) {
        return r.status == 503 && r.body == "kafka consumer has not joined its group\n" && r.joined == 0;
      })) << Told(during);
      EXPECT_GE(rejoined, 1u) << "the group did not re-form\n" << out;
      EXPECT_GE(commit_failures, 1) << "commits failed during the cut, uncounted";
      EXPECT_GE(error_lines, 1u) << out;
    } else {
      EXPECT_EQ(lost, during.end()) << Told(during);
      EXPECT_EQ(rejoined, 0u) << out;
      EXPECT_EQ(commit_failures, 0) << above_zero(body, "tablemates_kafka_commit_failures_total");
      EXPECT_EQ(error_lines, 0u) << out;
    }
    const auto after = ready.Between(ready_again + 1s, drained);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), up)) << Told(after);
    EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
    const double during_rate = static_cast<double>(recorded_at_heal - recorded_before) / Seconds(ran_out - cut);
    const double after_rate =
        recorded_at_heal < total ? static_cast<double>(total - recorded_at_heal) / Seconds(drained - healed) : NAN;
    std::printf(
        "broker %s for %lld s: first client error line after %.2f s, /readyz 503 from %.2f s after the cut, "
        "recording again %.2f s after the heal, ready again %.2f s after it; %.0f msg/s before the fault, %.0f during "
        "it, %.0f after the heal; %zu rebalance line(s) after the cut, %zu client error line(s) (errors by reason: %s), %.0f failed "
        "commits (%s), %.0f redelivered, 0 lost; /readyz during the fault: %s; /healthz slowest %.3f s of %d\n",
        row.name, static_cast<long long>(row.lasts.count()), to_first_error, to_not_ready, to_moving,
        Seconds(ready_again - healed), before_rate, during_rate, after_rate, rejoined, error_lines,
        above_zero(body, "tablemates_kafka_errors_total").c_str(), commit_failures,
        above_zero(body, "tablemates_kafka_commit_failures_total").c_str(), redelivered, Told(during).c_str(),
        health.Slowest(), health.Asked());
    site.worker->Signal(SIGINT);
    EXPECT_EQ(site.worker->Wait(30s), 0);
  }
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
    ASSERT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 60s)) << site.worker->Stdout();
    HealthWatch health(site.admin);
    ReadyWatch ready(site.admin);
    const auto start = Clock::now();
    ASSERT_FALSE(site.stack.Produce(Messages("d", mode.messages)));
    EXPECT_TRUE(Eventually([&] { return site.AllRecorded(mode.messages); }, 300s))
        << "recorded " << site.stack.DBSize() / 2 << " of " << mode.messages << "\n" << site.worker->Stdout();
    const double took = Seconds(Clock::now() - start);
    rates.push_back(mode.messages / took);
    EXPECT_EQ(Damaged(site.stack, "d", mode.messages), 0);
    const std::string out = site.worker->Stdout();
    EXPECT_TRUE(OutageReasons(out).empty()) << "latency far below the read time-out is no outage\n" << out;
    const auto readings = ready.Between(start, Clock::now());
    EXPECT_TRUE(std::all_of(readings.begin(), readings.end(), [](const auto& r) {
      return r.status == 200 && r.redis_up == 1 && r.joined == 1;
    })) << Told(readings);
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
  ReadyWatch ready(site.admin);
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
  const auto first_line = Clock::now();
  const double to_first_line = Seconds(first_line - cut);
  EXPECT_LE(to_first_line, 3.0 + 5.0);
  EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 503; }, 30s));
  constexpr auto kLasts = 60s;
  std::this_thread::sleep_until(cut + kLasts);  // the fault lasts its time
  auto [still, serr] = cluster->Masters();
  EXPECT_TRUE(std::any_of(still.begin(), still.end(), [&](const auto& m) { return m.address == victim; }))
      << "the cluster failed the victim over";
  EXPECT_EQ(Count(site.worker->Stdout(), "playuser redis answers again"), 0u) << "recovered during the cut";
  ASSERT_FALSE(fault->Heal());
  const auto healed = Clock::now();
  EXPECT_TRUE(site.worker->WaitForStdout("playuser redis answers again", 30s)) << site.worker->Stdout();
  const auto recovered = Clock::now();
  const double to_recovery = Seconds(recovered - healed);
  EXPECT_TRUE(Eventually([&] { return keys() == 2LL * kMessages && site.Recorded() >= kMessages; }, 300s))
      << "recorded " << keys() / 2 << " of " << kMessages << "\n" << site.worker->Stdout();
  // Down for the reason of the line from it to the heal, the group joined; ready after the recovery.
  const auto during = ready.Between(first_line + 1s, healed);
  EXPECT_FALSE(during.empty());
  EXPECT_TRUE(std::all_of(during.begin(), during.end(), [](const auto& r) {
    return r.status == 503 && r.body == "redis is down: unreachable\n" && r.redis_up == 0 && r.joined == 1;
  })) << Told(during);
  const auto after = ready.Between(recovered + 1s, Clock::now());
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](const auto& r) {
    return r.status == 200 && r.redis_up == 1 && r.joined == 1;
  })) << Told(after);
  const std::string out = site.worker->Stdout();
  EXPECT_EQ(OutageReasons(out), std::vector<std::string>{"unreachable"}) << out;
  EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
  EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 30s)) << site.Probe("/readyz").body;
  EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
  std::printf("cluster master cut from the worker only for %lld s: first line after %.2f s, recovered %.2f s after "
              "the heal; 0 lost, %.0f redelivered; /readyz during the cut: %s; /healthz slowest %.3f s of %d\n",
              static_cast<long long>(kLasts.count()), to_first_line, to_recovery, site.Recorded() - kMessages,
              Told(ready.Between(cut, healed)).c_str(), health.Slowest(), health.Asked());
  site.worker->Signal(SIGINT);
  EXPECT_EQ(site.worker->Wait(30s), 0);
}

}  // namespace
}  // namespace e2e
