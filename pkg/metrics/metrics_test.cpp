// The counters, /readyz's rule, and the admin listener on a real loopback
// socket. CTest runs every test in a process of its own, so each starts with
// counting off and every counter at zero.
#include "pkg/metrics/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "pkg/metrics/admin.h"
#include "pkg/metrics/readiness.h"
#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"

namespace metrics {
namespace {

using namespace std::chrono_literals;
using testsupport::Sample;

std::string FreeAddress() { return testsupport::FreeLoopbackAddress(); }

// The helper returns a value, so it cannot use ASSERT; callers check the pointer for null before
// they go on. Starting the server also turns counting on, which the tests using it rely on.
std::unique_ptr<AdminServer> StartAdmin() {
  auto [server, err] = AdminServer::Start({FreeAddress(), "1.2.3"});
  EXPECT_FALSE(err) << err.Text();
  return std::move(server);
}

std::string Scrape(const AdminServer& server) {
  auto [reply, err] = testsupport::HttpRequest(server.Address(), "/metrics");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(reply.status, 200);
  return reply.body;
}

// Makes the same kinds of calls before and after Enable(): the early ones must leave no trace, so
// the totals at the end come from the later ones alone.
TEST(Metrics, CountsNothingUntilEnabled) {
  CountMessage(MessageResult::kRecorded);
  CountRedisError(kRedisUnreachable);
  CountConfigChange(ConfigChange::kApplied);
  { RedisCommandTimer timer; }
  ObserveRedisCommand(1ms);
  Snapshot s = Read();
  EXPECT_EQ(s.messages[0], 0u);
  // Row 0 is the seeded "unreachable" entry, which exists although nothing has been counted.
  EXPECT_EQ(s.redis_errors.at(0).second, 0u);
  EXPECT_EQ(s.config_changes[0], 0u);
  for (auto n : s.redis_duration_buckets) EXPECT_EQ(n, 0u);

  Enable();
  CountMessage(MessageResult::kRecorded);
  CountMessage(MessageResult::kTooManyUsers);
  CountMessage(MessageResult::kTooManyUsers);
  CountRedisError(kRedisDroppedReply);
  CountConfigChange(ConfigChange::kRejected);
  { RedisCommandTimer timer; }
  s = Read();
  // The positions follow the enum: one kRecorded at index 0 and two kTooManyUsers at index 3. The
  // kRecorded from before Enable() would have made the first a 2.
  EXPECT_EQ(s.messages, (std::array<std::uint64_t, kMessageResults>{1, 0, 0, 2}));
  EXPECT_EQ(s.redis_errors, (std::vector<std::pair<std::string, std::uint64_t>>{{"unreachable", 0}, {"dropped_reply", 1}}));
  EXPECT_EQ(s.config_changes, (std::array<std::uint64_t, kConfigChanges>{0, 1}));
  // How long the empty timer runs is unknown, so only the total over the buckets is checked. It
  // must be 1: the destructor observes once, and the timer from before Enable() added nothing.
  std::uint64_t timed = 0;
  for (auto n : s.redis_duration_buckets) timed += n;
  EXPECT_EQ(timed, 1u);
}

TEST(Metrics, RedisErrorReasonsAreFoldedAndBounded) {
  Enable();
  // "LOADING" and "loading" fold to the same label and share a count of 2. The space and the dash
  // in the last reason both become '_'.
  for (const char* reason : {"LOADING", "loading", "Busy", "no-auth x"}) CountRedisError(reason);
  using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(Read().redis_errors, (Counts{{"unreachable", 0}, {"dropped_reply", 0}, {"loading", 2}, {"busy", 1},
                                         {"no_auth_x", 1}}));
  // Sends 48 different reasons with 5 already listed. The first 18 bring the list to 23, and the
  // remaining 30 go to "other", which is the 24 + 6 expected below.
  for (std::size_t i = 0; i < 2 * kMaxRedisErrorReasons; ++i) CountRedisError("code" + std::to_string(i));
  const Counts counts = Read().redis_errors;
  EXPECT_EQ(counts.size(), kMaxRedisErrorReasons);
  EXPECT_EQ(counts.back().first, "other");
  EXPECT_EQ(counts.back().second, kMaxRedisErrorReasons + 6) << "the rest share one series";
}

TEST(Metrics, DurationsLandInTheFirstBucketThatHoldsThem) {
  Enable();
  struct Case {
    std::chrono::nanoseconds took;
    std::size_t bucket;
  };
  // Pairs on either side of a bound show that bounds are inclusive: 100us stays in bucket 0 while
  // 101us moves to 1, 1ms is in 3 and 1001us in 4, 5s is in 14 and 5001ms in the extra bucket 15.
  // Zero belongs to the first bucket.
  const Case cases[] = {
      {0ns, 0},       {100us, 0},  {101us, 1}, {1ms, 3},    {1001us, 4},
      {5s, 14},       {5001ms, 15}, {1h, 15},
  };
  std::array<std::uint64_t, kRedisDurationBounds.size() + 1> want{};
  std::chrono::nanoseconds sum{0};
  for (const Case& c : cases) {
    ObserveRedisCommand(c.took);
    ++want[c.bucket];
    sum += c.took;
  }
  const Snapshot s = Read();
  EXPECT_EQ(s.redis_duration_buckets, want);
  // The sum is added up as whole nanoseconds on both sides and turned into seconds once, so
  // rounding does not build up over the cases.
  EXPECT_DOUBLE_EQ(s.redis_duration_sum_seconds, std::chrono::duration<double>(sum).count());
}

TEST(Readiness, NeedsTheGroupJoinedAndRedisUp) {
  struct Case {
    bool joined, redis_up;
    std::string down_reason;
    Readiness want;
  };
  // The group is checked before Redis, so the first row reports Kafka though both are missing. A
  // Redis outage without a reason gets a fixed text. Line breaks within a reason turn into spaces,
  // which keeps the answer on one line; the final '\r' leaves the trailing space expected here.
  const Case cases[] = {
      {false, false, "redis is not connected yet", {false, "kafka consumer has not joined its group"}},
      {false, true, "", {false, "kafka consumer has not joined its group"}},
      {true, false, "redis unreachable: Connection refused", {false, "redis unreachable: Connection refused"}},
      {true, false, "", {false, "redis is down"}},
      {true, false, "two\nlines\r", {false, "two lines "}},
      {true, true, "", {true, ""}},
  };
  for (const Case& c : cases) {
    // Snapshots are filled by hand, so the rule is tested without the process-wide state or a
    // running listener.
    Snapshot s;
    s.kafka_joined = c.joined;
    s.redis_up = c.redis_up;
    s.redis_down_reason = c.down_reason;
    const Readiness got = ReadinessOf(s);
    EXPECT_EQ(got.ready, c.want.ready) << c.down_reason;
    EXPECT_EQ(got.reason, c.want.reason);
  }
}

TEST(AdminAddress, MustBeHostAndPort) {
  // Ports 1 and 65535 are the ends of the accepted range; 0 and 65536 are among the rejected ones
  // below.
  for (const char* good : {"127.0.0.1:9100", "0.0.0.0:1", "10.1.2.3:65535", "localhost:9100"}) {
    EXPECT_FALSE(CheckAddress(good)) << good;
  }
  // civetweb reads more than host:port into its listening_ports option
  // (lists, "s" for TLS, "r" for redirects, a bare port for every interface).
  for (const char* bad : {"", "9100", ":9100", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:9100s",
                          "127.0.0.1:9100r", "127.0.0.1:+9100", "127.0.0.1:09100", "127.0.0.1:9100,127.0.0.1:9101",
                          "[::1]:9100", "::1:9100", "127.0.0.1 :9100", "256.0.0.0:19470", "383.0.0.1:9100",
                          "127.1:9100", "1.2.3.4.5:9100", "01.2.3.4:9100", "0x7f.0.0.1:9100", "2130706433:9100"}) {
    // Besides malformed ports, the list holds spellings of an IPv4 address that some resolvers
    // accept, such as the short 127.1, hexadecimal, a leading zero or one decimal number. They are
    // to be refused as well.
    const errors::Error err = CheckAddress(bad);
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << bad;
    // The message must quote the address exactly as given, followed by a colon, so that an
    // operator can find the wrong setting.
    EXPECT_NE(err.Text().find(std::string("admin address ") + bad + ":"), std::string::npos) << err.Text();
  }
  // Start() applies the same check itself, returns no server and, as the last line shows, leaves
  // counting off.
  auto [server, err] = AdminServer::Start({"127.0.0.1:9100s", "1"});
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
  EXPECT_FALSE(Enabled());
}

TEST(AdminServer, AddressInUseIsAnErrorNamingTheAddress) {
  // Lives until the test ends, so the port is still occupied when the server tries to listen on
  // it.
  const testsupport::ListeningPort taken;
  ASSERT_TRUE(taken.Listening());
  const std::string address = taken.Address();

  auto [server, err] = AdminServer::Start({address, "1"});
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(err.kind(), errors::Kind::kFailed);
  // rfind with position 0 can only match at the beginning, which makes this a starts-with test.
  EXPECT_EQ(err.Text().rfind("admin listener on " + address + ": ", 0), 0u) << err.Text();
  // Counting must not be on when nothing listens, or the worker would pay for figures that cannot
  // be scraped.
  EXPECT_FALSE(Enabled());
}

TEST(AdminServer, ServesEverySeriesInTheTextFormatPromtoolAccepts) {
  auto server = StartAdmin();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(Enabled());
  for (int i = 0; i < 3; ++i) CountMessage(MessageResult::kRecorded);
  CountMessage(MessageResult::kBadJSON);
  CountRedisError(kRedisUnreachable);
  CountRedisError("LOADING");
  CountRedisError("LOADING");
  CountConfigChange(ConfigChange::kApplied);
  // 300us lies between the bounds 0.00025 and 0.0005, and 2ms between 0.001 and 0.0025. The
  // cumulative buckets expected below therefore go from 0 to 1 to 2, and the sum is 0.0023
  // seconds.
  ObserveRedisCommand(300us);
  ObserveRedisCommand(2ms);
  SetRedisStateSource([] { return RedisState{true, ""}; });
  SetRedisSettingsPendingSource([] { return true; });
  SetConsumerLag({{"playuser", 1, 7}, {"playuser", 0, 0}});

  auto [reply, err] = testsupport::HttpRequest(server->Address(), "/metrics");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type.rfind("text/plain", 0), 0u) << reply.content_type;
  const std::string text = reply.body;
  // The check yields an error that is false on success. The streamed part, which runs it again for
  // its text, is evaluated only when the expectation fails.
  EXPECT_FALSE(testsupport::PromtoolCheck(text)) << testsupport::PromtoolCheck(text).Text() << text;

  struct Want {
    std::string series;
    double value;
  };
  // The rows with 0 matter as much as the others: they show that a series is present before its
  // first event. The reason sent as "LOADING" is looked up in lower case.
  const Want wants[] = {
      {R"(tablemates_messages_total{result="recorded"})", 3},
      {R"(tablemates_messages_total{result="bad_json"})", 1},
      {R"(tablemates_messages_total{result="no_users"})", 0},
      {R"(tablemates_messages_total{result="too_many_users"})", 0},
      {R"(tablemates_redis_errors_total{reason="unreachable"})", 1},
      {R"(tablemates_redis_errors_total{reason="dropped_reply"})", 0},
      {R"(tablemates_redis_errors_total{reason="loading"})", 2},
      {"tablemates_redis_up", 1},
      {"tablemates_redis_settings_pending", 1},
      {R"(tablemates_redis_command_duration_seconds_bucket{le="0.00025"})", 0},
      {R"(tablemates_redis_command_duration_seconds_bucket{le="0.0005"})", 1},
      {R"(tablemates_redis_command_duration_seconds_bucket{le="0.0025"})", 2},
      {R"(tablemates_redis_command_duration_seconds_bucket{le="+Inf"})", 2},
      {"tablemates_redis_command_duration_seconds_count", 2},
      {"tablemates_redis_command_duration_seconds_sum", 0.0023},
      {R"(tablemates_kafka_consumer_lag{partition="0",topic="playuser"})", 0},
      {R"(tablemates_kafka_consumer_lag{partition="1",topic="playuser"})", 7},
      {"tablemates_kafka_group_joined", 0},
      {R"(tablemates_config_changes_total{result="applied"})", 1},
      {R"(tablemates_config_changes_total{result="rejected"})", 0},
      {R"(tablemates_build_info{version="1.2.3"})", 1},
  };
  for (const Want& w : wants) {
    const auto got = Sample(text, w.series);
    // ASSERT, not EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << w.series << " missing in\n" << text;
    EXPECT_DOUBLE_EQ(*got, w.value) << w.series;
  }

  // A partition that went away in a rebalance leaves no stale series.
  SetConsumerLag({{"playuser", 0, 3}});
  const std::string after = Scrape(*server);
  EXPECT_EQ(Sample(after, R"(tablemates_kafka_consumer_lag{partition="0",topic="playuser"})"), 3);
  // Looks for a missing series, not a zero: a lag of 0 would claim that the partition is still
  // assigned and fully read.
  EXPECT_FALSE(Sample(after, R"(tablemates_kafka_consumer_lag{partition="1",topic="playuser"})").has_value());
}

TEST(AdminServer, ProbesAnswerWithTheirStatusAndAOneLineReason) {
  auto server = StartAdmin();
  ASSERT_NE(server, nullptr);
  // What the outage tracking would say; set by the steps below.
  static std::mutex mu;
  // Static, like the mutex, because the source installed below is kept in process-wide state that
  // outlives this function's locals; it also lets the lambdas use both without capturing them.
  static RedisState redis;
  // A source must be callable from any thread, so changes take the same mutex as the reads in the
  // source.
  const auto set_redis = [](RedisState state) {
    std::lock_guard lock(mu);
    redis = std::move(state);
  };
  struct Step {
    std::function<void()> change;
    std::string path, method;
    int status;
    std::string body;
  };
  // The steps run in order on one server and build on each other: the group joins, then Redis gets
  // a source, goes down, recovers, and at last the group is lost. /healthz stays 200 throughout,
  // /readyz follows the state, HEAD gets the status without a body, and a query string does not
  // change which probe answers.
  const Step steps[] = {
      {[] {}, "/healthz", "GET", 200, "ok\n"},
      {[] {}, "/readyz", "GET", 503, "kafka consumer has not joined its group\n"},
      {[] { SetKafkaJoined(true); }, "/readyz", "GET", 503, "redis is not connected yet\n"},
      {[&] {
         set_redis({true, ""});
         SetRedisStateSource([] {
           std::lock_guard lock(mu);
           return redis;
         });
       },
       "/readyz", "GET", 200, "ready\n"},
      {[] {}, "/readyz", "HEAD", 200, ""},
      {[&] { set_redis({false, "redis is down: LOADING"}); }, "/readyz", "GET", 503, "redis is down: LOADING\n"},
      {[] {}, "/healthz", "GET", 200, "ok\n"},
      {[&] { set_redis({true, ""}); }, "/readyz", "GET", 200, "ready\n"},
      {[] { SetKafkaJoined(false); }, "/readyz", "GET", 503, "kafka consumer has not joined its group\n"},
      {[] {}, "/healthz", "POST", 405, "method not allowed\n"},
      {[] {}, "/readyz?verbose=1", "GET", 503, "kafka consumer has not joined its group\n"},
      {[] {}, "/nothing", "GET", 404, ""},
  };
  for (const Step& s : steps) {
    s.change();
    auto [reply, err] = testsupport::HttpRequest(server->Address(), s.path, s.method);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(reply.status, s.status) << s.method << " " << s.path;
    // The text of a 404 is not pinned down, so the empty body in that row is never compared.
    if (s.status != 404) {
      EXPECT_EQ(reply.body, s.body) << s.method << " " << s.path;
    }
  }
}

}  // namespace
}  // namespace metrics
