// The admin listener's text as Prometheus's own tools read it: promtool's
// check, and a real Prometheus server scraping the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/cli/version.h"
#include "testing/prometheus/exposition.h"
#include "testing/prometheus/prometheus_server.h"
#include "tests/e2e/admin_fixture.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Checks one fixed batch of ten messages figure by figure, lints the page they leave behind, then
// publishes two configuration changes to the same worker. The counts are exact, so a message added
// to the batch shifts several of the totals below.
TEST_F(Admin, CountsWhatWasProducedInTextThatPromtoolAccepts) {
  auto worker = Start();
  WaitReady(*worker);
  std::vector<std::string> values = Pairs("c", 5);
  // None of these four names a usable user: two are expected under bad_json and two under
  // no_users, and none adds a Redis command or an age.
  for (const char* bad : {"not json", R"({"playUsers":7})", R"({"playUsers":",,"})", R"({"uuid":"u"})"}) {
    values.push_back(bad);
  }
  // A user whose key holds another type: its ZADD is dropped.
  ASSERT_FALSE(stack_->Redis().Command({"SET", "playUser_typed", "not a set"}).err);
  // The string key has to be in place before this is produced. The other user is still written,
  // which makes the result partial rather than recorded.
  values.push_back(R"({"playUsers":"typed,untyped"})");
  ASSERT_FALSE(stack_->Produce(values));
  // Sums all five results. A series missing from the page reads as NaN, which makes the sum NaN,
  // so the wait cannot end before every result is exposed.
  const auto handled = [](const std::string& t) {
    double n = 0;
    for (const char* r : {"recorded", "bad_json", "no_users", "too_many_users", "partial"}) {
      n += SampleOr(t, std::string(R"(tablemates_messages_total{result=")") + r + R"("})");
    }
    return n;
  };
  // 5 recorded + 4 refused + 1 partial = 10. Waiting for the total lets a message counted under
  // the wrong result fail at its own line below instead of as a time-out.
  std::string text = ScrapeUntil([&](const std::string& t) { return handled(t) == 10; }, kConsume);
  ASSERT_EQ(handled(text), 10) << text << worker->Stdout();
  EXPECT_EQ(SampleOr(text, kRecorded), 5) << text;
  EXPECT_EQ(SampleOr(text, R"(tablemates_messages_total{result="partial"})"), 1) << text;
  EXPECT_EQ(SampleOr(text, R"(tablemates_messages_total{result="bad_json"})"), 2) << text;
  EXPECT_EQ(SampleOr(text, R"(tablemates_messages_total{result="no_users"})"), 2) << text;
  // Zero, not absent: a missing series would be NaN and fail here.
  EXPECT_EQ(SampleOr(text, R"(tablemates_messages_total{result="too_many_users"})"), 0) << text;
  EXPECT_EQ(SampleOr(text, "tablemates_redis_up"), 1) << text;
  EXPECT_EQ(SampleOr(text, "tablemates_kafka_group_joined"), 1) << text;
  EXPECT_EQ(SampleOr(text, R"(tablemates_build_info{revision=")" + std::string(cli::Revision()) +
                               R"(",version="0.0.1"})"),
            1)
      << text;
  // Five messages of two users: ZADD and EXPIRE for each user; the partial
  // one: the dropped ZADD, then ZADD and EXPIRE of the other user. Each
  // message recorded has its age.
  EXPECT_EQ(SampleOr(text, R"(tablemates_redis_command_duration_seconds_count{result="answered"})"), 23) << text;
  // The error reply to the dropped ZADD is one of the 23 answered (5 * 4 + 3); it shows up as
  // dropped_reply instead.
  EXPECT_EQ(SampleOr(text, R"(tablemates_redis_command_duration_seconds_count{result="failed"})"), 0) << text;
  // 5 recorded and 1 partial; the four refused messages have no age.
  EXPECT_EQ(SampleOr(text, "tablemates_message_age_seconds_count"), 6) << text;
  EXPECT_EQ(SampleOr(text, R"(tablemates_redis_errors_total{reason="dropped_reply"})"), 1) << text;
  EXPECT_EQ(SampleOr(text, R"(tablemates_redis_errors_total{reason="unreachable"})"), 0) << text;
  // The lag follows the client's statistics, once a second.
  const auto lag_of = [](const std::string& t, int p) {
    // Left as an optional, so a partition not yet reported does not compare equal to 0.
    return Sample(t, R"(tablemates_kafka_consumer_lag{partition=")" + std::to_string(p) + R"(",topic="playuser"})");
  };
  text = ScrapeUntil([&](const std::string& t) { return lag_of(t, 0) == 0 && lag_of(t, 1) == 0; }, 10s);
  EXPECT_EQ(lag_of(text, 0), 0) << text;
  EXPECT_EQ(lag_of(text, 1), 0) << text;
  EXPECT_EQ(text.find(testsupport::MariaDB::kPassword), std::string::npos) << "a secret in the metrics";
  const errors::Error lint = testsupport::PromtoolCheck(text);
  EXPECT_FALSE(lint) << lint.Text() << "\n" << text;

  // A change that applies, then one that does not decode.
  StackSettings debug;
  debug.log_level = 3;
  stack_->Publish(debug);
  text = ScrapeUntil([](const std::string& t) { return SampleOr(t, R"(tablemates_config_changes_total{result="applied"})") == 1; }, 30s);
  // Exactly 1 after one change: the configuration loaded at the start is not counted as applied.
  EXPECT_EQ(SampleOr(text, R"(tablemates_config_changes_total{result="applied"})"), 1) << text;
  // Copied from the applied settings, so the port is the only thing that differs.
  StackSettings broken = debug;
  broken.port = "not-a-number";
  stack_->Publish(broken);
  text = ScrapeUntil([](const std::string& t) { return SampleOr(t, R"(tablemates_config_changes_total{result="rejected"})") == 1; }, 30s);
  EXPECT_EQ(SampleOr(text, R"(tablemates_config_changes_total{result="rejected"})"), 1) << text;
  EXPECT_EQ(SampleOr(text, R"(tablemates_config_changes_total{result="applied"})"), 1) << text;
  StopInOrder(*worker);
}

// Reads the figures through PromQL queries, so they must survive a real scrape, storage and label
// handling.
TEST_F(Admin, ARealPrometheusServerReadsTheSeriesBack) {
  auto worker = Start();
  WaitReady(*worker);
  auto [prometheus, perr] = testsupport::PrometheusServer::Start({address_}, 1s);
  ASSERT_FALSE(perr) << perr.Text();

  constexpr int kMessages = 200;
  ASSERT_FALSE(stack_->Produce(Pairs("p", kMessages)));
  ASSERT_FALSE(stack_->Produce({"not json"}));
  // NaN on an error, on no series and on more than one. NaN equals nothing, so a wait goes on
  // until exactly one sample matches.
  const auto value_of = [&](const std::string& expr) -> double {
    auto [samples, err] = prometheus->Query(expr);
    return err || samples.size() != 1 ? NAN : samples[0].value;
  };
  EXPECT_TRUE(Eventually([&] { return value_of(kRecorded) == kMessages; }, 90s))
      << value_of(kRecorded) << "\n" << prometheus->Output();
  // Waited for separately, as a scrape may hold all 200 recorded messages and not yet this one.
  EXPECT_TRUE(Eventually([&] { return value_of(R"(tablemates_messages_total{result="bad_json"})") == 1; }, 20s));
  EXPECT_EQ(value_of(R"(up{job="tablemates"})"), 1);
  EXPECT_EQ(value_of("tablemates_redis_up"), 1);
  // 200 messages * 2 users * 2 commands = 800. Asked once without a wait, which relies on the two
  // waits above.
  EXPECT_EQ(value_of(R"(tablemates_redis_command_duration_seconds_count{result="answered"})"), 4 * kMessages);
  EXPECT_EQ(value_of("tablemates_message_age_seconds_count"), kMessages);

  auto [build, berr] = prometheus->Query("tablemates_build_info");
  ASSERT_FALSE(berr) << berr.Text();
  ASSERT_EQ(build.size(), 1u);
  EXPECT_EQ(build[0].labels["version"], "0.0.1");
  EXPECT_EQ(build[0].labels["revision"], cli::Revision());
  // Prometheus itself adds this label from the target it scraped, which ties the series to this
  // worker.
  EXPECT_EQ(build[0].labels["instance"], address_);

  std::vector<testsupport::PromSample> lag;
  EXPECT_TRUE(Eventually([&] {
    auto [samples, err] = prometheus->Query(R"(tablemates_kafka_consumer_lag{topic="playuser"})");
    lag = samples;
    // The size is tested before the elements are read, since an early query may return fewer than
    // two series.
    return !err && lag.size() == 2 && lag[0].value == 0 && lag[1].value == 0;
  }, 20s)) << "one series per partition, drained: " << lag.size();
  StopInOrder(*worker);
}

}  // namespace
}  // namespace e2e
