// The worker under failure: a crash mid-stream, a Redis outage, a Redis that
// refuses the worker, a reload to a Redis that is not there yet, and a
// configuration service that is down at start.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <set>
#include <functional>
#include <string>
#include <thread>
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

// The value of series at address's /metrics; nullopt when it cannot be read.
std::optional<double> Scraped(const std::string& address, const std::string& series) {
  return Sample(Scrape(address), series);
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
  // Restarted once the worker is waiting the outage out.
  ASSERT_TRUE(worker->WaitForStdout("playuser redis unreachable", 60s)) << worker->Stdout();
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
TEST_F(Reliability, RedisRestartedWithADataSetLosesNothingAndIsLoggedOncePerReason) {
  constexpr int kMessages = 1500;
  constexpr long long kFiller = 2000000;
  ASSERT_FALSE(stack_->RestartRedisWith(
      {.password = "", .extra_args = {"--appendonly", "yes", "--appendfsync", "always"}, .ready_timeout = 60s}));
  testsupport::RedisServer& redis = stack_->Redis();
  // Keys that take seconds to load, in the append-only file's base.
  for (int part = 0; part < 4; ++part) {
    ASSERT_FALSE(redis.Command({"DEBUG", "POPULATE", std::to_string(kFiller / 4), "filler" + std::to_string(part),
                                "64"}).err);
  }
  ASSERT_FALSE(redis.Command({"BGREWRITEAOF"}).err);
  ASSERT_TRUE(Eventually([&] {
    const std::string info = redis.Command({"INFO", "persistence"}).value.str;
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
  const std::string stats = redis.Command({"INFO", "commandstats"}).value.str;

  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == kFiller + 2 * kMessages; }, 60s))
      << "recorded " << (stack_->DBSize() - kFiller) / 2 << " of " << kMessages << "\n" << worker->Stdout();
  EXPECT_GT(loading, 1s) << "the data set loads too fast to matter";
  std::printf("data set loaded in %.1f s; the worker's commands refused meanwhile: %lld\n",
              std::chrono::duration<double>(loading).count(), Rejected(stats, "zadd") + Rejected(stats, "expire"));
  EXPECT_GT(Rejected(stats, "zadd") + Rejected(stats, "expire"), 0) << "the worker met no LOADING\n" << stats;
  const std::string out = worker->Stdout();
  // One line for the outage, and one more if the worker met the server down before it loaded.
  const std::vector<std::string> reasons = OutageReasons(out);
  EXPECT_TRUE(reasons == std::vector<std::string>{"loading"} ||
              reasons == (std::vector<std::string>{"unreachable", "loading"}))
      << out;
  EXPECT_EQ(Count(out, "[ERR]"), reasons.size()) << "no reply dropped\n" << out;
  EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

// A reload to a Redis that comes up only later: the old server serves while
// the new settings wait, and once the new one answers the worker moves over
// and needs the old one no more.
TEST_F(Reliability, ReloadToARedisThatStartsLaterMovesOverOnceItAnswers) {
  constexpr char kPending[] = "tablemates_redis_settings_pending";
  // The old server keeps what it was told across its kill, to be read back at the end.
  ASSERT_FALSE(stack_->RestartRedisWith({.password = "",
                                         .extra_args = {"--appendonly", "yes", "--appendfsync", "always"},
                                         .ready_timeout = 10s,
                                         .port = 0}));
  const std::string admin = FreeLoopbackAddress();
  stack_->Publish({});
  auto worker = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", admin}});
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  EXPECT_TRUE(Eventually([&] { return Scraped(admin, kPending) == 0; }, 30s));

  // Batches of messages until stopped; the first one begun once the test saw
  // the switch is noted.
  std::atomic<bool> switched = false;
  std::atomic<int> produced = 0, first_after_switch = -1;
  errors::Error produce_err;
  std::jthread stream([&](std::stop_token stop) {
    constexpr int kBatch = 20;
    while (!stop.stop_requested()) {
      const int from = produced;
      if (switched && first_after_switch < 0) first_after_switch = from;
      std::vector<std::string> batch;
      for (int i = from; i < from + kBatch; ++i) batch.push_back(Message("s", i));
      if ((produce_err = stack_->Produce(batch))) return;
      produced = from + kBatch;
      std::this_thread::sleep_for(20ms);  // a steady stream rather than one burst
    }
  });
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= 200; }, 60s)) << worker->Stdout();

  // Held by a bound socket that does not listen: connections are refused.
  std::optional<ClosedPort> port(std::in_place);
  const int new_port = port->Port();
  StackSettings moved;
  moved.redis_addr = port->Address();
  const auto reload = std::chrono::steady_clock::now();
  stack_->Publish(moved);
  ASSERT_TRUE(worker->WaitForStdout("redis config upgrade failed:", 30s)) << worker->Stdout();
  EXPECT_TRUE(Eventually([&] { return Scraped(admin, kPending) == 1; }, 30s));
  EXPECT_EQ(HttpRequest(admin, "/readyz").value.status, 200) << "the old server still serves";
  const long long at_reload = stack_->DBSize();
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() > at_reload + 100; }, 60s)) << "recorded on the old server";

  // The new server comes 3 s after the reload, on the port the socket held.
  std::this_thread::sleep_until(reload + 3s);
  port.reset();
  auto [fresh, start_err] = RedisServer::Start({.password = "", .extra_args = {}, .ready_timeout = 10s, .port = new_port});
  ASSERT_FALSE(start_err) << start_err.Text();
  ASSERT_TRUE(worker->WaitForStdout("redis config upgrade success", 60s)) << worker->Stdout();
  switched = true;
  EXPECT_TRUE(Eventually([&] { return Scraped(admin, kPending) == 0; }, 30s));

  // The old server retired: nothing waits for it any more.
  ASSERT_FALSE(stack_->Redis().Stop());
  ASSERT_TRUE(Eventually([&] { return first_after_switch >= 0 && produced >= first_after_switch + 400; }, 60s));
  stream.request_stop();
  stream.join();
  ASSERT_FALSE(produce_err) << produce_err.Text();
  const int total = produced;
  const int after = first_after_switch;

  const auto missing_after = [&] {
    const std::set<std::string> on_new = Keys(*fresh);
    int missing = 0;
    for (int i = after; i < total; ++i) {
      for (const auto& key : KeysOf("s", i)) missing += on_new.count(key) == 0 ? 1 : 0;
    }
    return missing;
  };
  EXPECT_TRUE(Eventually([&] { return missing_after() == 0; }, 120s))
      << missing_after() << " keys of the " << total - after << " messages produced after the switch are not on the "
      << "new server\n" << worker->Stdout();

  ASSERT_FALSE(stack_->Redis().Restart());
  std::set<std::string> everywhere = Keys(stack_->Redis());
  everywhere.merge(Keys(*fresh));
  int missing = 0;
  for (int i = 0; i < total; ++i) {
    for (const auto& key : KeysOf("s", i)) missing += everywhere.count(key) == 0 ? 1 : 0;
  }
  EXPECT_EQ(missing, 0) << "keys missing on both servers, of " << total << " messages";
  std::printf("%d messages, %d of them produced after the switch\n", total, total - after);

  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out, "redis config upgrade failed:"), 1u) << out;
  EXPECT_EQ(Count(out, "redis config upgrade success"), 1u) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

// The worker's Redis connection killed again and again while messages flow:
// each kill costs a command sent again at once on a fresh connection, never
// an outage, a failed try or a /readyz that flaps.
TEST_F(Reliability, ConnectionKilledMidStreamIsNoOutage) {
  constexpr int kMessages = 10000;
  constexpr int kKills = 20;
  const std::string admin = FreeLoopbackAddress();
  stack_->Publish({});
  auto worker = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", admin}});
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  RedisServer& redis = stack_->Redis();
  // The highest id of a connection that has sent one of the worker's commands.
  const auto serving = [&] {
    const std::string list = redis.Command({"CLIENT", "LIST"}).value.str;
    long long id = 0;
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find('\n', at), list.size());
      const std::string line = list.substr(at, end - at);
      at = end + 1;
      if (line.find(" cmd=zadd ") == std::string::npos && line.find(" cmd=expire ") == std::string::npos) continue;
      id = std::max(id, std::atoll(line.c_str() + line.find("id=") + 3));
    }
    return id;
  };
  const auto done = [&] { return stack_->DBSize() == 2 * kMessages; };

  ASSERT_FALSE(stack_->Produce(Messages("c", kMessages)));
  long long killed = 0;
  int kills = 0;
  while (kills < kKills) {
    ASSERT_TRUE(Eventually([&] { return serving() > killed || done(); }, 60s)) << worker->Stdout();
    if (done()) break;
    killed = serving();
    ASSERT_FALSE(redis.Command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}).err);
    ++kills;
  }
  EXPECT_TRUE(Eventually(done, 120s)) << stack_->DBSize() << "\n" << worker->Stdout();
  EXPECT_GE(kills, kKills / 2) << "the stream ended before the kills";
  EXPECT_EQ(Scraped(admin, R"(tablemates_redis_errors_total{reason="unreachable"})"), 0);
  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out, ", retrying "), 0u) << out;
  EXPECT_EQ(Count(out, "[ERR]"), 0u) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

// A reload to settings that no server can make work: refused at once, not
// tried again, and the old server goes on serving.
TEST_F(Reliability, ReloadThatCanNeverWorkIsRefusedAndNotPending) {
  constexpr char kPending[] = "tablemates_redis_settings_pending";
  const std::string admin = FreeLoopbackAddress();
  stack_->Publish({});
  auto worker = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", admin}});
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("p", 50)));
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() == 100; }, 60s)) << worker->Stdout();

  StackSettings spoiled;
  spoiled.redis_cluster = {stack_->Redis().Address()};
  spoiled.redis_db = 1;
  stack_->Publish(spoiled);
  ASSERT_TRUE(worker->WaitForStdout("redis config upgrade failed:", 30s)) << worker->Stdout();
  // The record is printed once the reload is done with Redis.
  ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "====load config start") == 2; }, 30s))
      << worker->Stdout();
  EXPECT_EQ(Scraped(admin, kPending), 0);
  ASSERT_FALSE(stack_->Produce(Messages("q", 50)));
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 200; }, 60s)) << "recorded on the old server";
  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out, "redis config upgrade failed:"), 1u) << out;
  EXPECT_NE(out.find("only database 0"), std::string::npos) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

// A server that answers but refuses the worker for a while, as an operator's
// bad day brings it: the stream waits, like for an unreachable Redis, and
// loses nothing. Only a reply about the key itself drops a command.
// recorder_section: appended to the configuration document.
// The worker's lines that start an outage or change its reason.
std::vector<std::string> OutageLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("playuser redis ") != std::string::npos && line.find(", retrying ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

const std::regex kOutageLine(R"(playuser redis [a-z]+, retrying (ZADD|EXPIRE) playUser_[ab][0-9]+[ab] err:.)");

void RefusalsAreWaitedOutAndOnlyAKeyOfAnotherTypeIsDropped(const std::string& recorder_section) {
  constexpr int kBefore = 200;
  constexpr int kDuring = 2000;
  static constexpr char kForeign[] = "playUser_b0a";

  // What a row works with: the stack, and a connection of the test's own
  // (in the worker's database) that the refusals of new connections spare.
  struct Env {
    Stack& stack;
    redis::PooledClient& kept;
    std::string password;
    void Do(std::vector<std::string_view> args) const {
      auto [reply, err] = kept.Do(std::span<const std::string_view>(args));
      EXPECT_FALSE(err) << args[0] << ": " << err.Text();
    }
  };
  struct Row {
    std::string name;
    std::string password;  // the server's requirepass and the worker's password
    int db;                // the worker's database
    std::string reason;    // the outage's reason; "" : a dropped reply, no outage
    std::function<void(Env&)> hold;
    std::function<void(Env&)> clear;
    // Set for a restart while the stream flows: hold takes the server down
    // (its data saved), it comes back with these options once the worker has
    // met it unreachable, and goes down and comes back as it was for clear;
    // reply is how the refusal's text begins.
    std::optional<RedisServerOptions> refusing = std::nullopt;
    std::string reply = "";
  };
  // The server down with its data saved into the directory it comes back from.
  const auto save_and_stop = [](Env& e) {
    (void)e.kept.Do({"SHUTDOWN", "SAVE"});  // answers with the connection closed
    ASSERT_FALSE(e.stack.Redis().Stop());
  };
  const auto back_as_before = [](Env& e) {
    ASSERT_FALSE(e.stack.Redis().RestartWith({.password = e.password, .extra_args = {}}));
  };
  const Row rows[] = {
      {"too many clients while the worker's connections are killed", "", 0, "maxclients",
       [](Env& e) {
         e.Do({"CONFIG", "SET", "maxclients", "1"});
         e.Do({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
       },
       [](Env& e) { e.Do({"CONFIG", "SET", "maxclients", "10000"}); }},
      {"password removed while the worker sends one", "tm-refusal-secret", 0, "err",
       [](Env& e) {
         e.Do({"CONFIG", "SET", "requirepass", ""});
         e.Do({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
       },
       [](Env& e) { e.Do({"CONFIG", "SET", "requirepass", e.password}); }},
      {"ZADD taken from the user", "", 0, "noperm", [](Env& e) { e.Do({"ACL", "SETUSER", "default", "-zadd"}); },
       [](Env& e) { e.Do({"ACL", "SETUSER", "default", "+zadd"}); }},
      {"database the restarted server no longer has", "", 5, "err",
       [](Env& e) {
         // Saved into the directory the server comes back from: the restarts lose nothing.
         (void)e.kept.Do({"SHUTDOWN", "SAVE"});  // answers with the connection closed
         ASSERT_FALSE(e.stack.Redis().Stop());
         ASSERT_FALSE(e.stack.Redis().Restart({"--databases", "2", "--dbfilename", "few-databases.rdb"}));
       },
       [](Env& e) {
         ASSERT_FALSE(e.stack.Redis().Stop());
         ASSERT_FALSE(e.stack.Redis().Restart({}));
       }},
      {"key of another type", "", 0, "", [](Env& e) { e.Do({"SET", kForeign, "foreign"}); }, [](Env&) {}},
      {"restart without requirepass", "tm-refusal-secret", 0, "err", save_and_stop, back_as_before,
       RedisServerOptions{.password = "", .extra_args = {}},
       "ERR AUTH <password> called without any password configured"},
      {"restart with fewer databases", "", 5, "err", save_and_stop, back_as_before,
       RedisServerOptions{.password = "", .extra_args = {"--databases", "2", "--dbfilename", "few-databases.rdb"}},
       "ERR DB index is out of range"},
      {"restart with ZADD renamed", "", 0, "err", save_and_stop, back_as_before,
       RedisServerOptions{.password = "", .extra_args = {"--rename-command", "ZADD", "tm-renamed-zadd"}},
       "ERR unknown command 'ZADD'"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stack stack;
    ASSERT_TRUE(stack.Ready()) << stack.Error();
    if (!row.password.empty()) {
      ASSERT_FALSE(stack.RestartRedisWith({.password = row.password, .extra_args = {}, .ready_timeout = 10s}));
    }
    StackSettings settings;
    settings.redis_password = row.password;
    settings.redis_db = row.db;
    settings.extra = recorder_section;
    stack.Publish(settings);
    const std::string admin = FreeLoopbackAddress();
    auto worker = stack.StartWorker({{"TABLEMATES_ADMIN_ADDR", admin}});
    const auto probe = [&](const std::string& path) { return HttpRequest(admin, path).value; };
    const auto sample = [&](const std::string& series) {
      return Sample(probe("/metrics").body, series).value_or(NAN);
    };
    ASSERT_TRUE(Eventually([&] { return probe("/readyz").status == 200; }, 60s)) << worker->Stdout();

    redis::Options kept_options;
    kept_options.addr = stack.Redis().Address();
    kept_options.password = row.password;
    kept_options.db = row.db;
    kept_options.pool_size = 1;
    redis::PooledClient kept(kept_options);
    Env env{stack, kept, row.password};
    const auto keys = [&] {
      auto [reply, err] = kept.Do({"DBSIZE"});
      return err ? -1 : reply.integer;
    };

    ASSERT_FALSE(stack.Produce(Messages("a", kBefore)));
    ASSERT_TRUE(Eventually([&] { return keys() == 2 * kBefore; }, 60s)) << keys() << "\n" << worker->Stdout();
    // Done to their last EXPIRE: a hold that restarts the server finds no command under way.
    const std::string recorded = R"(tablemates_messages_total{result="recorded"})";
    ASSERT_TRUE(Eventually([&] { return sample(recorded) == kBefore; }, 60s)) << sample(recorded);
    row.hold(env);
    ASSERT_FALSE(stack.Produce(Messages("b", kDuring)));
    if (row.refusing) {
      // The outage starts on whichever command is in flight: a ZADD of the stream, or
      // the EXPIRE of a message before it.
      ASSERT_TRUE(worker->WaitForStdout("playuser redis unreachable, retrying ", 60s)) << worker->Stdout();
      ASSERT_FALSE(stack.Redis().RestartWith(*row.refusing));
    }
    if (!row.reason.empty()) {
      // Held until the worker has said so, probes included, and tried again a few times.
      // The command met may be any ZADD or EXPIRE: partitions are consumed in no fixed order,
      // and the last messages before the hold may still be under way.
      const std::string line = "playuser redis " + row.reason + ", retrying ";
      EXPECT_TRUE(worker->WaitForStdout(line, 60s)) << worker->Stdout();
      EXPECT_TRUE(Eventually([&] { return sample("tablemates_redis_up") == 0; }, 30s));
      EXPECT_TRUE(Eventually([&] { return probe("/readyz").body == "redis is down: " + row.reason + "\n"; }, 30s))
          << probe("/readyz").body;
      EXPECT_EQ(probe("/readyz").status, 503);
      const std::string tries = R"(tablemates_redis_errors_total{reason=")" + row.reason + R"("})";
      EXPECT_TRUE(Eventually([&] { return sample(tries) >= 5; }, 60s)) << sample(tries);
    }
    if (row.refusing) {
      ASSERT_FALSE(stack.Redis().Stop());
      const auto unreachable = [&] { return Count(worker->Stdout(), "playuser redis unreachable, retrying "); };
      ASSERT_TRUE(Eventually([&] { return unreachable() == 2; }, 60s)) << worker->Stdout();
    }
    row.clear(env);

    EXPECT_TRUE(Eventually([&] { return keys() == 2 * (kBefore + kDuring); }, 120s))
        << "recorded " << keys() << " of " << 2 * (kBefore + kDuring) << " keys\n" << worker->Stdout();
    EXPECT_TRUE(Eventually([&] { return probe("/readyz").status == 200; }, 30s)) << probe("/readyz").body;
    EXPECT_EQ(sample("tablemates_redis_up"), 1);
    // Every message's two sets, each with the other user and a time to live.
    int missing = 0;
    for (const auto& [tag, n] : {std::pair{"a", kBefore}, std::pair{"b", kDuring}}) {
      for (int i = 0; i < n; ++i) {
        for (const auto& [user, other] : {std::pair{"a", "b"}, std::pair{"b", "a"}}) {
          const std::string key = std::string("playUser_") + tag + std::to_string(i) + user;
          if (key == kForeign && row.reason.empty()) continue;
          const std::string member = tag + std::to_string(i) + other;
          auto [score, serr] = kept.Do({"ZSCORE", key, member});
          auto [ttl, terr] = kept.Do({"TTL", key});
          if (serr || terr || score.type != redis::Reply::Type::kString || ttl.integer <= 0) ++missing;
        }
      }
    }
    EXPECT_EQ(missing, 0) << "sets missing, incomplete or without a time to live";

    worker->Signal(SIGINT);
    EXPECT_EQ(worker->Wait(30s), 0);
    const std::string out = worker->Stdout();
    // Each outage line names a command of a message and the key it was sent for.
    for (const std::string& outage : OutageLines(out)) {
      EXPECT_TRUE(std::regex_search(outage, kOutageLine)) << outage;
    }
    if (row.reason.empty()) {
      EXPECT_EQ(Count(out, "[ERR]"), 1u) << "one line for the dropped ZADD\n" << out;
      EXPECT_EQ(Count(out, "playuser redis ZADD playUser_b0a err:WRONGTYPE "), 1u) << out;
      EXPECT_EQ(Count(out, ", retrying "), 0u) << out;
      auto [value, verr] = kept.Do({"GET", kForeign});
      EXPECT_EQ(value.str, "foreign") << verr.Text();
      auto [ttl, terr] = kept.Do({"TTL", kForeign});
      EXPECT_EQ(ttl.integer, -1) << "the foreign key keeps no time to live " << terr.Text();
      auto [other, oerr] = kept.Do({"ZSCORE", "playUser_b0b", "b0a"});
      EXPECT_EQ(other.type, redis::Reply::Type::kString) << "the other user is recorded " << oerr.Text();
    } else if (row.refusing) {
      // One line per reason as it came, the refusal's text in one line only.
      const std::vector<std::string> reasons = {"unreachable", row.reason, "unreachable"};
      EXPECT_EQ(OutageReasons(out), reasons) << out;
      EXPECT_EQ(Count(out, "[ERR]"), reasons.size()) << "nothing dropped\n" << out;
      EXPECT_EQ(Count(out, row.reply), 1u) << out;
      EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
    } else {
      EXPECT_EQ(Count(out, "[ERR]"), 1u) << "one line for the outage, nothing dropped\n" << out;
      EXPECT_EQ(Count(out, ", retrying "), 1u) << out;
      EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
    }
    if (!row.password.empty()) {
      EXPECT_EQ(out.find(row.password), std::string::npos) << "the password in the output";
    }
  }
}

TEST(RedisRefusals, AreWaitedOutDuringAStreamAndOnlyAKeyOfAnotherTypeIsDropped) {
  RefusalsAreWaitedOutAndOnlyAKeyOfAnotherTypeIsDropped("");
}

TEST(RedisRefusals, PipelinedAreWaitedOutTooAndOnlyAKeyOfAnotherTypeIsDropped) {
  RefusalsAreWaitedOutAndOnlyAKeyOfAnotherTypeIsDropped("recorder:\n  pipeline: true\n");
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
