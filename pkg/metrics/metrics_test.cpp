// The counters, /readyz's rule, and the admin listener on a real loopback
// socket. Each test counts into a registry of its own, which starts with
// counting off and every counter at zero.
#include "pkg/metrics/metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/metrics/admin.h"
#include "pkg/metrics/readiness.h"
#include "pkg/metrics/sources.h"
#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"

namespace metrics {
namespace {

using namespace std::chrono_literals;
using testsupport::Sample;

std::string FreeAddress() { return testsupport::FreeLoopbackAddress(); }

// Starts a server on a free loopback port. A failed start is recorded but doesn't stop the test,
// so callers check the returned pointer for null before they use it.
std::unique_ptr<AdminServer> StartAdmin(Registry& registry, const Sources& sources) {
  auto [server, err] = AdminServer::Start({FreeAddress(), "1.2.3"}, registry, sources);
  EXPECT_FALSE(err) << err.Text();
  // The move has to be spelled out: server is a structured binding, which a return statement
  // doesn't move from by itself, and a unique_ptr can't be copied.
  return std::move(server);
}

// Fetches /metrics and returns its body. These are EXPECT checks, so after a failed request the
// caller still goes on with whatever body came back.
std::string Scrape(const AdminServer& server) {
  auto [reply, err] = testsupport::HttpRequest(server.Address(), "/metrics");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(reply.status, 200);
  return reply.body;
}

// Runs the same kinds of counting before and after Enable. What is counted while the registry is
// off is dropped, not held back: one kRecorded comes before Enable and one after, and the final
// figure is 1.
TEST(Metrics, CountsNothingUntilEnabled) {
  Registry r;
  r.CountMessage(MessageResult::kRecorded);
  r.CountRedisError(kRedisUnreachable);
  r.CountConfigChange(ConfigChange::kApplied);
  RedisCommandTimer(&r).Stop(RedisResult::kAnswered);
  r.ObserveRedisCommand(1ms, RedisResult::kFailed);
  r.ObserveMessageAge(1s);
  Snapshot s = r.Read();
  EXPECT_EQ(s.messages[0], 0u);
  // The first reason is already listed at zero before an error has been counted, which is what
  // makes at(0) valid here.
  EXPECT_EQ(s.redis_errors.at(0).second, 0u);
  EXPECT_EQ(s.config_changes[0], 0u);
  for (const auto& result : s.redis_duration_buckets) {
    for (auto n : result) EXPECT_EQ(n, 0u);
  }
  for (auto n : s.message_age_buckets) EXPECT_EQ(n, 0u);

  r.Enable();
  r.CountMessage(MessageResult::kRecorded);
  r.CountMessage(MessageResult::kTooManyUsers);
  r.CountMessage(MessageResult::kTooManyUsers);
  r.CountMessage(MessageResult::kPartial);
  r.CountRedisError(kRedisDroppedReply);
  r.CountConfigChange(ConfigChange::kRejected);
  RedisCommandTimer failed(&r);
  failed.Stop(RedisResult::kFailed);
  failed.Stop(RedisResult::kAnswered);  // a second stop observes nothing
  { RedisCommandTimer never_stopped(&r); }
  s = r.Read();
  // The array is indexed by MessageResult: kRecorded at 0, kTooManyUsers at 3 and kPartial at 4,
  // giving {1, 0, 0, 2, 1}. Reordering the enum changes what this literal means.
  EXPECT_EQ(s.messages, (std::array<std::uint64_t, kMessageResults>{1, 0, 0, 2, 1}));
  EXPECT_EQ(s.redis_errors, (std::vector<std::pair<std::string, std::uint64_t>>{{"unreachable", 0}, {"dropped_reply", 1}}));
  EXPECT_EQ(s.config_changes, (std::array<std::uint64_t, kConfigChanges>{0, 1}));
  // A real timer's duration varies from run to run, so the buckets are added up per result and
  // just the number of observations is compared. The one failed stop gives {0, 1}; the second stop
  // and the timer destroyed without a stop add nothing.
  std::array<std::uint64_t, kRedisResults> timed{};
  for (std::size_t i = 0; i < kRedisResults; ++i) {
    for (auto n : s.redis_duration_buckets[i]) timed[i] += n;
  }
  EXPECT_EQ(timed, (std::array<std::uint64_t, kRedisResults>{0, 1}));
}

// Reasons become label values, so they are lower-cased, with the dash and the space turned into
// underscores: "LOADING" and "loading" share one entry with 2, and "no-auth x" becomes
// "no_auth_x". The two built-in reasons come first, then new ones in the order they were first
// seen.
TEST(Metrics, RedisErrorReasonsAreFoldedAndBounded) {
  Registry r;
  r.Enable();
  for (const char* reason : {"LOADING", "loading", "Busy", "no-auth x"}) r.CountRedisError(reason);
  using Counts = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(r.Read().redis_errors, (Counts{{"unreachable", 0}, {"dropped_reply", 0}, {"loading", 2}, {"busy", 1},
                                         {"no_auth_x", 1}}));
  // Five reasons exist already and "other" takes one place, so kMaxRedisErrorReasons - 6 of the
  // new codes get an entry of their own. Of the 2 * kMaxRedisErrorReasons codes counted, that
  // leaves kMaxRedisErrorReasons + 6 for "other".
  for (std::size_t i = 0; i < 2 * kMaxRedisErrorReasons; ++i) r.CountRedisError("code" + std::to_string(i));
  const Counts counts = r.Read().redis_errors;
  EXPECT_EQ(counts.size(), kMaxRedisErrorReasons);
  EXPECT_EQ(counts.back().first, "other");
  EXPECT_EQ(counts.back().second, kMaxRedisErrorReasons + 6) << "the rest share one series";
}

// A bound belongs to the bucket below it: 25us lands in bucket 0 and 26us in bucket 1, 1ms in 5
// and 1001us in 6. Past 10s there is no further bound, so 10001ms and 1h share bucket 18.
TEST(Metrics, DurationsLandInTheFirstBucketThatHoldsThemByResult) {
  Registry r;
  r.Enable();
  struct Case {
    std::chrono::nanoseconds took;
    RedisResult result;
    std::size_t bucket;
  };
  const Case cases[] = {
      {0ns, RedisResult::kAnswered, 0},      {25us, RedisResult::kAnswered, 0},
      {26us, RedisResult::kAnswered, 1},     {101us, RedisResult::kAnswered, 3},
      {1ms, RedisResult::kFailed, 5},        {1001us, RedisResult::kFailed, 6},
      {10s, RedisResult::kFailed, 17},       {10001ms, RedisResult::kFailed, 18},
      {1h, RedisResult::kAnswered, 18},
  };
  // One slot more than there are bounds, for durations above the last one. Comparing the whole
  // table also catches an observation filed under the wrong result.
  std::array<std::array<std::uint64_t, kRedisDurationBounds.size() + 1>, kRedisResults> want{};
  // Added up in whole nanoseconds and turned into seconds once at the end, so the expected sum
  // gathers no rounding error of its own along the way.
  std::array<std::chrono::nanoseconds, kRedisResults> sum{};
  for (const Case& c : cases) {
    r.ObserveRedisCommand(c.took, c.result);
    ++want[static_cast<std::size_t>(c.result)][c.bucket];
    sum[static_cast<std::size_t>(c.result)] += c.took;
  }
  const Snapshot s = r.Read();
  EXPECT_EQ(s.redis_duration_buckets, want);
  for (std::size_t i = 0; i < kRedisResults; ++i) {
    EXPECT_DOUBLE_EQ(s.redis_duration_sum_seconds[i], std::chrono::duration<double>(sum[i]).count());
  }
}

// Ages use wider bounds than command durations, and a bound is again part of its bucket: 300s
// lands in 16 and 301s in 17, 1800s in 18 and 1801s in 19, which 3h shares. An age of -5s is still
// counted, in bucket 0.
TEST(Metrics, MessageAgesFromAMillisecondToHalfAnHourAndNoneBelowZero) {
  Registry r;
  r.Enable();
  struct Case {
    std::chrono::nanoseconds age;
    std::size_t bucket;
  };
  const Case cases[] = {{-5s, 0},   {0ns, 0},   {1ms, 0},    {2ms, 1},    {20s, 13},
                        {300s, 16}, {301s, 17}, {1800s, 18}, {1801s, 19}, {3h, 19}};
  std::array<std::uint64_t, kMessageAgeBounds.size() + 1> want{};
  for (const Case& c : cases) {
    r.ObserveMessageAge(c.age);
    ++want[c.bucket];
  }
  const Snapshot s = r.Read();
  EXPECT_EQ(s.message_age_buckets, want);
  // The expected total is 15022.003 seconds. Had the -5s been added as it stands, the sum would be
  // 5 lower.
  EXPECT_DOUBLE_EQ(s.message_age_sum_seconds, 0.001 + 0.002 + 20 + 300 + 301 + 1800 + 1801 + 3 * 3600)
      << "a negative age adds 0";
}

// Follows the lifetime of a registration through moves, destruction and assignment. The entries
// are declared after sources and so are destroyed before it, which they need because each one
// reaches back into it to unregister.
TEST(Sources, WriteInTheOrderRegisteredUntilTheirEntryGoes) {
  Registry r;
  r.SetKafkaJoined(true);
  Sources sources;
  // Takes a fresh snapshot on each call, so each check below sees just the sources registered at
  // that moment.
  const auto reason = [&] { return sources.Read(r).redis_down_reason; };
  EXPECT_EQ(reason(), "redis is not connected yet") << "what a snapshot says with no source";

  Sources::Entry first = sources.Register([](Snapshot& s) { s.redis_down_reason = "first"; });
  // Appends where the first source assigns, which makes the order visible: run the other way
  // round, the first would overwrite this text and leave "first" alone.
  Sources::Entry second = sources.Register([](Snapshot& s) { s.redis_down_reason += ", second"; });
  EXPECT_EQ(reason(), "first, second");
  EXPECT_TRUE(sources.Read(r).kafka_joined) << "the registry's part is read too";

  // After the move the registration belongs to moved, and first is empty. The block below does the
  // same with second but lets the new owner die, which takes that source out.
  Sources::Entry moved = std::move(first);
  { Sources::Entry gone = std::move(second); }
  EXPECT_EQ(reason(), "first") << "a moved entry keeps its source; a destroyed one takes its own";
  first = std::move(moved);
  EXPECT_EQ(reason(), "first");
  // Register runs before the assignment, so for a moment both sources are registered. The
  // assignment then removes the old one and first takes over the new.
  first = sources.Register([](Snapshot& s) { s.redis_down_reason = "third"; });
  EXPECT_EQ(reason(), "third") << "assigning over an entry unregisters the source it held";
  // Assigning an empty entry is the way to unregister early. The default reason coming back also
  // shows that the source replaced above is gone, since it would otherwise write "first" again.
  first = Sources::Entry();
  EXPECT_EQ(reason(), "redis is not connected yet");
}

// The group is checked before Redis, so with both down the reason names Kafka. With Redis down and
// no reason given, a plain "redis is down" stands in. Each line break becomes a space to keep the
// reason on one line: "two\nlines\r" gives "two lines ".
TEST(Readiness, NeedsTheGroupJoinedAndRedisUp) {
  struct Case {
    bool joined, redis_up;
    std::string down_reason;
    Readiness want;
  };
  const Case cases[] = {
      {false, false, "redis is not connected yet", {false, "kafka consumer has not joined its group"}},
      {false, true, "", {false, "kafka consumer has not joined its group"}},
      {true, false, "redis unreachable: Connection refused", {false, "redis unreachable: Connection refused"}},
      {true, false, "", {false, "redis is down"}},
      {true, false, "two\nlines\r", {false, "two lines "}},
      {true, true, "", {true, ""}},
  };
  for (const Case& c : cases) {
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
  // Ports 1 and 65535 are the two ends of the accepted range; 0 and 65536 are in the list of bad
  // ones below.
  for (const char* good : {"127.0.0.1:9100", "0.0.0.0:1", "10.1.2.3:65535", "localhost:9100"}) {
    EXPECT_FALSE(CheckAddress(good)) << good;
  }
  // civetweb reads more than host:port into its listening_ports option
  // (lists, "s" for TLS, "r" for redirects, a bare port for every interface).
  for (const char* bad : {"", "9100", ":9100", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:9100s",
                          "127.0.0.1:9100r", "127.0.0.1:+9100", "127.0.0.1:09100", "127.0.0.1:9100,127.0.0.1:9101",
                          "[::1]:9100", "::1:9100", "127.0.0.1 :9100", "256.0.0.0:19470", "383.0.0.1:9100",
                          "127.1:9100", "1.2.3.4.5:9100", "01.2.3.4:9100", "0x7f.0.0.1:9100", "2130706433:9100"}) {
    const errors::Error err = CheckAddress(bad);
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << bad;
    EXPECT_NE(err.Text().find(std::string("admin address ") + bad + ":"), std::string::npos) << err.Text();
  }
  Registry r;
  const Sources sources;
  // Start applies the same check itself, so a caller that skips CheckAddress gets the same kind of
  // error. A refused start returns no server and leaves counting off.
  auto [server, err] = AdminServer::Start({"127.0.0.1:9100s", "1"}, r, sources);
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
  EXPECT_FALSE(r.Enabled());
}

TEST(AdminServer, AddressInUseIsAnErrorNamingTheAddress) {
  // Keeps the port bound until the test ends, so the server's own attempt to listen on it has to
  // fail.
  const testsupport::ListeningPort taken;
  ASSERT_TRUE(taken.Listening());
  const std::string address = taken.Address();

  Registry r;
  const Sources sources;
  auto [server, err] = AdminServer::Start({address, "1"}, r, sources);
  EXPECT_EQ(server, nullptr);
  // The address is well formed, so this is kFailed, not the kInvalid that a malformed one gets.
  EXPECT_EQ(err.kind(), errors::Kind::kFailed);
  // rfind with position 0 can match just at the start, which makes this a prefix test. What
  // follows the prefix is left open.
  EXPECT_EQ(err.Text().rfind("admin listener on " + address + ": ", 0), 0u) << err.Text();
  EXPECT_FALSE(r.Enabled());
}

// Fills the registry and three sources with known figures, scrapes once and compares the text with
// them. The registry and sources are declared before the server, so they outlive it.
TEST(AdminServer, ServesEverySeriesInTheTextFormatPromtoolAccepts) {
  Registry r;
  Sources sources;
  auto server = StartAdmin(r, sources);
  ASSERT_NE(server, nullptr);
  // A successful start is what turns counting on. The counts below have to come after it or they
  // would be dropped.
  EXPECT_TRUE(r.Enabled());
  for (int i = 0; i < 3; ++i) r.CountMessage(MessageResult::kRecorded);
  r.CountMessage(MessageResult::kBadJSON);
  r.CountRedisError(kRedisUnreachable);
  r.CountRedisError("LOADING");
  r.CountRedisError("LOADING");
  r.CountConfigChange(ConfigChange::kApplied);
  r.ObserveRedisCommand(300us, RedisResult::kAnswered);
  r.ObserveRedisCommand(2ms, RedisResult::kAnswered);
  r.ObserveRedisCommand(7s, RedisResult::kFailed);
  r.ObserveMessageAge(40ms);
  r.SetConsumerLag({{"playuser", 1, 7}, {"playuser", 0, 0}});
  // Registered while the server is already running: sources are read at the scrape, not at the
  // start. The returned entries have to stay in named variables, since a discarded one would
  // unregister its source at once.
  const Sources::Entry redis = sources.Register([](Snapshot& s) {
    s.redis_up = true;
    s.redis_settings_pending = true;
    s.redis_cluster_refreshes = 6;
    s.redis_cluster_moved = 8;
    s.redis_cluster_ask = 9;
  });
  const Sources::Entry kafka = sources.Register([](Snapshot& s) {
    s.kafka_client = KafkaClientCounts{
        {{"playuser", 2}}, {{"playuser", 3}}, {{"rebalance", 4}, {"other", 1}}, 6, {{"transport", 5}, {"other", 0}}};
  });
  const Sources::Entry config = sources.Register([](Snapshot& s) {
    s.config_last_request_ok = false;
    s.config_last_success_seconds = 1700000000.5;
  });

  auto [reply, err] = testsupport::HttpRequest(server->Address(), "/metrics");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type.rfind("text/plain", 0), 0u) << reply.content_type;
  const std::string text = reply.body;
  // PromtoolCheck gives back an error, false when the text passes. The second call runs just on
  // failure, to print what was wrong.
  EXPECT_FALSE(testsupport::PromtoolCheck(text)) << testsupport::PromtoolCheck(text).Text() << text;

  struct Want {
    std::string series;
    double value;
  };
  // Buckets are cumulative in the text, unlike in a Snapshot. The 300us command first shows at
  // le="0.0005" and the 2ms one joins it at le="0.0025", so that bucket and "+Inf" both read 2,
  // and the sum is 0.0023. Results that didn't occur, such as no_users, must be present with 0.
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
      {"tablemates_redis_cluster_refreshes_total", 6},
      {R"(tablemates_redis_cluster_redirections_total{kind="ask"})", 9},
      {R"(tablemates_redis_cluster_redirections_total{kind="moved"})", 8},
      {R"(tablemates_messages_total{result="partial"})", 0},
      {R"(tablemates_redis_command_duration_seconds_bucket{result="answered",le="2.5e-05"})", 0},
      {R"(tablemates_redis_command_duration_seconds_bucket{result="answered",le="0.00025"})", 0},
      {R"(tablemates_redis_command_duration_seconds_bucket{result="answered",le="0.0005"})", 1},
      {R"(tablemates_redis_command_duration_seconds_bucket{result="answered",le="0.0025"})", 2},
      {R"(tablemates_redis_command_duration_seconds_bucket{result="answered",le="+Inf"})", 2},
      {R"(tablemates_redis_command_duration_seconds_count{result="answered"})", 2},
      {R"(tablemates_redis_command_duration_seconds_sum{result="answered"})", 0.0023},
      {R"(tablemates_redis_command_duration_seconds_bucket{result="failed",le="5"})", 0},
      {R"(tablemates_redis_command_duration_seconds_bucket{result="failed",le="10"})", 1},
      {R"(tablemates_redis_command_duration_seconds_count{result="failed"})", 1},
      {R"(tablemates_message_age_seconds_bucket{le="0.025"})", 0},
      {R"(tablemates_message_age_seconds_bucket{le="0.05"})", 1},
      {"tablemates_message_age_seconds_count", 1},
      {"tablemates_message_age_seconds_sum", 0.04},
      {R"(tablemates_kafka_consumer_lag{partition="0",topic="playuser"})", 0},
      {R"(tablemates_kafka_consumer_lag{partition="1",topic="playuser"})", 7},
      {"tablemates_kafka_group_joined", 0},
      {R"(tablemates_config_changes_total{result="applied"})", 1},
      {R"(tablemates_config_changes_total{result="rejected"})", 0},
      {R"(tablemates_kafka_partitions_assigned{topic="playuser"})", 2},
      {R"(tablemates_kafka_topic_partitions{topic="playuser"})", 3},
      {R"(tablemates_kafka_commit_failures_total{reason="rebalance"})", 4},
      {R"(tablemates_kafka_commit_failures_total{reason="other"})", 1},
      {"tablemates_kafka_rebalances_total", 6},
      {R"(tablemates_kafka_errors_total{reason="transport"})", 5},
      {R"(tablemates_kafka_errors_total{reason="other"})", 0},
      {"tablemates_config_last_request_success", 0},
      {"tablemates_config_last_success_timestamp_seconds", 1700000000.5},
      {R"(tablemates_build_info{revision="unknown",version="1.2.3"})", 1},
  };
  for (const Want& w : wants) {
    const auto got = Sample(text, w.series);
    // A missing series is told apart from one that reads 0, and it stops the test before got is
    // dereferenced.
    ASSERT_TRUE(got.has_value()) << w.series << " missing in\n" << text;
    EXPECT_DOUBLE_EQ(*got, w.value) << w.series;
  }

  // The process's own figures, read at the scrape (their moves: process_stats_test).
  // A process this young may not have used one clock tick of CPU yet.
  for (const char* series : {"process_start_time_seconds", "process_cpu_seconds_total", "process_resident_memory_bytes",
                             "process_virtual_memory_bytes", "process_open_fds", "process_max_fds"}) {
    const auto got = Sample(text, series);
    ASSERT_TRUE(got.has_value()) << series << " missing in\n" << text;
    EXPECT_GE(*got, 0) << series;
    if (std::string_view(series) != "process_cpu_seconds_total") {
      EXPECT_GT(*got, 0) << series;
    }
  }

  // A partition that went away in a rebalance leaves no stale series.
  r.SetConsumerLag({{"playuser", 0, 3}});
  // The new list replaces the old one as a whole: partition 1 isn't in it, so its series has to
  // disappear and not stay at 7.
  const std::string after = Scrape(*server);
  // Comparing the optional itself with 3 also fails when the series is missing.
  EXPECT_EQ(Sample(after, R"(tablemates_kafka_consumer_lag{partition="0",topic="playuser"})"), 3);
  EXPECT_FALSE(Sample(after, R"(tablemates_kafka_consumer_lag{partition="1",topic="playuser"})").has_value());
}

// The pipelined recorder's series only in that mode: a worker without it
// serves what it always did.
TEST(AdminServer, PipelineSeriesOnlyOncePipelined) {
  Registry r;
  Sources sources;
  auto server = StartAdmin(r, sources);
  ASSERT_NE(server, nullptr);
  // Counted before the mode is set. These two stay out of the text for now but aren't lost: they
  // are part of the totals checked after SetPipelined.
  r.ObserveRecorderBatch(1);
  r.CountRedisRoundTrip();
  const std::string before = Scrape(*server);
  EXPECT_EQ(before.find("tablemates_recorder_batch_messages"), std::string::npos) << before;
  EXPECT_EQ(before.find("tablemates_redis_round_trips_total"), std::string::npos) << before;

  r.SetPipelined();
  // With the earlier batch of 1 that makes six: two at le="1", still two at le="2", four at le="4"
  // once 3 and 4 join, and five at le="256". The batch of 5000 is above 4096 and shows just in
  // "+Inf".
  for (std::size_t n : {1, 3, 4, 256, 5000}) r.ObserveRecorderBatch(n);
  r.CountRedisRoundTrip();
  const std::string text = Scrape(*server);
  EXPECT_FALSE(testsupport::PromtoolCheck(text)) << testsupport::PromtoolCheck(text).Text() << text;
  const std::pair<std::string, double> wants[] = {
      {R"(tablemates_recorder_batch_messages_bucket{le="1"})", 2},
      {R"(tablemates_recorder_batch_messages_bucket{le="2"})", 2},
      {R"(tablemates_recorder_batch_messages_bucket{le="4"})", 4},
      {R"(tablemates_recorder_batch_messages_bucket{le="256"})", 5},
      {R"(tablemates_recorder_batch_messages_bucket{le="4096"})", 5},
      {R"(tablemates_recorder_batch_messages_bucket{le="+Inf"})", 6},
      {"tablemates_recorder_batch_messages_count", 6},
      {"tablemates_recorder_batch_messages_sum", 1 + 1 + 3 + 4 + 256 + 5000},
      {"tablemates_redis_round_trips_total", 2},
  };
  for (const auto& [series, value] : wants) {
    const auto got = Sample(text, series);
    ASSERT_TRUE(got.has_value()) << series << " missing in\n" << text;
    EXPECT_DOUBLE_EQ(*got, value) << series;
  }
}

// Walks one server through a sequence of states. /healthz answers 200 to a GET whatever Redis and
// Kafka do, while /readyz follows both.
TEST(AdminServer, ProbesAnswerWithTheirStatusAndAOneLineReason) {
  Registry r;
  Sources sources;
  auto server = StartAdmin(r, sources);
  ASSERT_NE(server, nullptr);
  // What the outage tracking would say; set by the steps below.
  struct RedisState {
    bool up = false;
    std::string reason;
  };
  // The source runs on the server's thread while the test changes the state from its own, so both
  // sides take this mutex. Being static, the two can be used by lambdas without capturing them.
  static std::mutex mu;
  static RedisState redis;
  const auto set_redis = [](RedisState state) {
    std::lock_guard lock(mu);
    redis = std::move(state);
  };
  // Empty until the fourth step registers a source, which is why the third still gets the default
  // "redis is not connected yet".
  Sources::Entry redis_source;
  struct Step {
    std::function<void()> change;
    std::string path, method;
    int status;
    std::string body;
  };
  // The steps build on each other: each one starts from the state the previous one left, so they
  // can't be reordered or dropped singly. Most change nothing and just send another request.
  const Step steps[] = {
      {[] {}, "/healthz", "GET", 200, "ok\n"},
      {[] {}, "/readyz", "GET", 503, "kafka consumer has not joined its group\n"},
      {[&] { r.SetKafkaJoined(true); }, "/readyz", "GET", 503, "redis is not connected yet\n"},
      {[&] {
         // The state is set before the source is registered, so a probe can't see an older one,
         // such as what an earlier run in the same process left behind.
         set_redis({true, ""});
         redis_source = sources.Register([](Snapshot& s) {
           std::lock_guard lock(mu);
           s.redis_up = redis.up;
           s.redis_down_reason = redis.reason;
         });
       },
       "/readyz", "GET", 200, "ready\n"},
      {[] {}, "/readyz", "HEAD", 200, ""},
      {[&] { set_redis({false, "redis is down: LOADING"}); }, "/readyz", "GET", 503, "redis is down: LOADING\n"},
      {[] {}, "/healthz", "GET", 200, "ok\n"},
      {[&] { set_redis({true, ""}); }, "/readyz", "GET", 200, "ready\n"},
      {[&] { redis_source = Sources::Entry(); }, "/readyz", "GET", 503, "redis is not connected yet\n"},
      {[&] {
         // Registers again without setting the state: it is still up from before, so readiness
         // returns as soon as the source does.
         redis_source = sources.Register([](Snapshot& s) {
           std::lock_guard lock(mu);
           s.redis_up = redis.up;
           s.redis_down_reason = redis.reason;
         });
       },
       "/readyz", "GET", 200, "ready\n"},
      {[&] { r.SetKafkaJoined(false); }, "/readyz", "GET", 503, "kafka consumer has not joined its group\n"},
      {[] {}, "/healthz", "POST", 405, "method not allowed\n"},
      {[] {}, "/readyz?verbose=1", "GET", 503, "kafka consumer has not joined its group\n"},
      {[] {}, "/nothing", "GET", 404, ""},
  };
  for (const Step& s : steps) {
    s.change();
    auto [reply, err] = testsupport::HttpRequest(server->Address(), s.path, s.method);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(reply.status, s.status) << s.method << " " << s.path;
    // For an unknown path just the status is fixed; the body of a 404 is left open.
    if (s.status != 404) {
      EXPECT_EQ(reply.body, s.body) << s.method << " " << s.path;
    }
  }
}

}  // namespace
}  // namespace metrics
