/*
 * Runs Send against a real Redis server and checks it from three sides: the commands a monitor
 * sees, the keys left in the store, and the captured log lines. The fixture shares one server
 * among its tests, and its SetUp repairs whatever the test before left behind: a stopped server, a
 * client pointing elsewhere, old keys, old lines. Outage tests follow one path: break the server,
 * start Send on another thread because it blocks, wait until the recorder's outage or a counter
 * shows the failure, then repair or stop and collect the result. The closing tests need no server
 * and cover a Send without a client, key folding and decoding.
 */
#include "internal/handler/kafkaplayuser/togetherPlay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "internal/handler/kafkaplayuser/decode.h"
#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/reason.h"
#include "pkg/redis/redis.h"
#include "pkg/redis/test_peer.h"
#include "testing/redis/redis_server.h"
#include "testing/logs/log_capture.h"
#include "testing/redis/suite_redis.h"
#include "testing/wait/eventually.h"

namespace kafkaplayuser {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Commands = std::vector<std::vector<std::string>>;
using testsupport::RedisReply;

// What a line says, compared by level and message.
struct LogLine {
  std::string level;    // ERR, INF, DBG ...
  std::string message;
  std::string caller = "";  // not compared
  // Leaves caller out so that an expected line can be written from level and message alone. Tests
  // that care about the caller compare it separately.
  bool operator==(const LogLine& o) const { return level == o.level && message == o.message; }
};
// GoogleTest prints a LogLine through this operator when an expectation fails, also inside a
// vector.
std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << "[" << l.level << "] " << l.message; }

// The server is started once for all tests of the suite, while keys, client and log are set afresh
// for each test. Since redis::Init sets the client for the whole process, these tests cannot run
// side by side in one process.
class RecorderTest : public ::testing::Test {
 protected:
  // Whether the start worked is not looked at here but in SetUp, where a failed assertion keeps
  // the test body from running.
  static void SetUpTestSuite() { server_.Start(); }
  static void TearDownTestSuite() { server_.Stop(); }

  void SetUp() override {
    ASSERT_TRUE(server_.Started());
    // A test may end with the server stopped, as StopDuringAnOutageLeavesTheMessageUnhandled does,
    // so the next one has to bring it back before it can connect.
    if (!server_->Running()) {
      ASSERT_FALSE(server_->Restart());
    }
    // Needed for every test, not just the first: RetryTakesTheClientThatAReloadPutInPlace, for
    // one, leaves the process with a client for a server of its own.
    ASSERT_FALSE(redis::Init(server_->Address(), "", 0, 0, 0));
    ASSERT_FALSE(server_->Command({"FLUSHALL"}).err);
    // Comes last, so that lines logged by the restart or by Init are not taken for lines of Send.
    FreshLog(logs::kLevelDebug);
  }

  // Forgets the lines so far and logs at level from now on.
  void FreshLog(int level) {
    log_.Clear();
    logs::Init("", "recorder", level, false);
  }

  // Every line logged since the last FreshLog, in order.
  std::vector<LogLine> Logs() const {
    std::vector<LogLine> lines;
    for (const auto& l : log_.Parsed()) lines.push_back({l.level, l.message, l.caller});
    return lines;
  }

  // Log lines other than the debug echo of the message.
  std::vector<LogLine> Problems() const {
    // Drops every DBG line, whatever it says, and keeps INF, because the end of an outage is
    // logged at that level. A test that must also see the debug echo uses Logs instead.
    std::vector<LogLine> out;
    for (auto& l : Logs()) {
      if (l.level != "DBG") out.push_back(l);
    }
    return out;
  }

  // Returns members and scores in turn, lowest score first, so a set of n members gives 2n
  // strings: after a message with three users each key gives 4. A missing key gives an empty
  // vector.
  static std::vector<std::string> SortedSet(const std::string& key) {
    auto [reply, err] = server_->Command({"ZRANGE", key, "0", "-1", "WITHSCORES"});
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> out;
    for (const auto& e : reply.elements) out.push_back(e.str);
    return out;
  }
  // Redis replies -1 for a key without an expiry and -2 for a missing key, so a check for more
  // than 0 proves both that the key exists and that it will expire.
  static long long TTL(const std::string& key) {
    auto [reply, err] = server_->Command({"TTL", key});
    EXPECT_FALSE(err) << err.Text();
    return reply.integer;
  }

  static inline testsupport::SuiteRedis server_;
  testsupport::LogCapture log_;  // puts the logger's settings back after the test
};

// Whole seconds since the epoch, the unit of the scores, so that a reading before Send and one
// after it bracket the score without conversion.
long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The commands of the table below, with T for the score.
struct MessageCase {
  std::string name;
  std::string value;
  // In the order they must be sent, with nothing in between. An empty list means that nothing may
  // reach Redis.
  Commands commands;
  std::string problem;  // "" none; "json": the decoding error line; "user": the no-user line
  std::string logged = "";  // the value as logged, when it is not the value itself
};

// Each case is sent alone and checked on the exact command sequence, the score and every log line,
// the debug echo included. Because scores come from the clock, they are checked first and then
// replaced by T, which lets the table hold fixed text.
TEST_F(RecorderTest, MessagesBecomeCommandsInOrder) {
  // 48 hours in seconds: 48 * 3600 = 172800.
  const std::string V = "172800";
  // Commas at either end are stripped, so ",,1001,1002," names two users, but an empty entry
  // between users stays one: "1001,,1002" names three, the middle one with the key "playUser_". A
  // user is left out of the own set wherever the identifier is repeated: from "1001,1002,1001",
  // 1001 gets only 1002, while 1002 gets 1001 twice. A lone user has nobody to add, so only the
  // EXPIRE is sent.
  const MessageCase cases[] = {
      {"three users", R"({"playUsers":"1001,1002,1003","uuid":"u-1","club_friends_id":"c-1"})",
       {{"ZADD", "playUser_1001", "T", "1002", "T", "1003"}, {"EXPIRE", "playUser_1001", V},
        {"ZADD", "playUser_1002", "T", "1001", "T", "1003"}, {"EXPIRE", "playUser_1002", V},
        {"ZADD", "playUser_1003", "T", "1001", "T", "1002"}, {"EXPIRE", "playUser_1003", V}},
       ""},
      {"commas at both ends", R"({"playUsers":",,1001,1002,"})",
       {{"ZADD", "playUser_1001", "T", "1002"}, {"EXPIRE", "playUser_1001", V},
        {"ZADD", "playUser_1002", "T", "1001"}, {"EXPIRE", "playUser_1002", V}},
       ""},
      {"one user renews only", R"({"playUsers":"1001"})", {{"EXPIRE", "playUser_1001", V}}, ""},
      {"empty entry is a user", R"({"playUsers":"1001,,1002"})",
       {{"ZADD", "playUser_1001", "T", "", "T", "1002"}, {"EXPIRE", "playUser_1001", V},
        {"ZADD", "playUser_", "T", "1001", "T", "1002"}, {"EXPIRE", "playUser_", V},
        {"ZADD", "playUser_1002", "T", "1001", "T", ""}, {"EXPIRE", "playUser_1002", V}},
       ""},
      {"spaces stay", R"({"playUsers":"1001, 1002"})",
       {{"ZADD", "playUser_1001", "T", " 1002"}, {"EXPIRE", "playUser_1001", V},
        {"ZADD", "playUser_ 1002", "T", "1001"}, {"EXPIRE", "playUser_ 1002", V}},
       ""},
      {"repeated user", R"({"playUsers":"1001,1002,1001"})",
       {{"ZADD", "playUser_1001", "T", "1002"}, {"EXPIRE", "playUser_1001", V},
        {"ZADD", "playUser_1002", "T", "1001", "T", "1001"}, {"EXPIRE", "playUser_1002", V},
        {"ZADD", "playUser_1001", "T", "1002"}, {"EXPIRE", "playUser_1001", V}},
       ""},
      {"key in other letter case", R"({"PLAYUSERS":"1,2"})",
       {{"ZADD", "playUser_1", "T", "2"}, {"EXPIRE", "playUser_1", V},
        {"ZADD", "playUser_2", "T", "1"}, {"EXPIRE", "playUser_2", V}},
       ""},
      {"key with long s", "{\"playU\xC5\xBF" "ers\":\"1\"}", {{"EXPIRE", "playUser_1", V}}, ""},
      {"last repeated key wins", R"({"playusers":"1","playUsers":"2"})", {{"EXPIRE", "playUser_2", V}}, ""},
      {"null leaves the field", R"({"playUsers":"1","playUsers":null})", {{"EXPIRE", "playUser_1", V}}, ""},
      {"unknown keys of any type", R"({"x":{"playUsers":5},"y":[1,{}],"playUsers":"1"})",
       {{"EXPIRE", "playUser_1", V}}, ""},
      {"unknown keys with numbers beyond every type",
       R"({"playUsers":"a,b","n":1e400,"m":-1e99999,"i":123456789012345678901234567890123})",
       {{"ZADD", "playUser_a", "T", "b"}, {"EXPIRE", "playUser_a", V},
        {"ZADD", "playUser_b", "T", "a"}, {"EXPIRE", "playUser_b", V}},
       ""},
      {"unknown key nested deep", R"({"x":)" + std::string(400, '[') + std::string(400, ']') + R"(,"playUsers":"1"})",
       {{"EXPIRE", "playUser_1", V}}, ""},
      {"escaped NUL in a user", R"({"playUsers":"a\u0000b,c"})",
       {{"ZADD", std::string("playUser_a\0b", 12), "T", "c"}, {"EXPIRE", std::string("playUser_a\0b", 12), V},
        {"ZADD", "playUser_c", "T", std::string("a\0b", 3)}, {"EXPIRE", "playUser_c", V}},
       ""},
      {"unpaired surrogate escape", R"({"playUsers":"E\u00e9,\ud800Z"})",
       {{"ZADD", "playUser_E\xC3\xA9", "T", "\xEF\xBF\xBDZ"}, {"EXPIRE", "playUser_E\xC3\xA9", V},
        {"ZADD", "playUser_\xEF\xBF\xBDZ", "T", "E\xC3\xA9"}, {"EXPIRE", "playUser_\xEF\xBF\xBDZ", V}},
       ""},
      {"bytes that are not UTF-8, one U+FFFD each", "{\"playUsers\":\"a\xFF,\xE4\xB8\"}",
       {{"ZADD", "playUser_a\xEF\xBF\xBD", "T", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"EXPIRE", "playUser_a\xEF\xBF\xBD", V},
        {"ZADD", "playUser_\xEF\xBF\xBD\xEF\xBF\xBD", "T", "a\xEF\xBF\xBD"},
        {"EXPIRE", "playUser_\xEF\xBF\xBD\xEF\xBF\xBD", V}},
       "", "{\"playUsers\":\"a\\xff,\\xe4\\xb8\"}"},
      {"empty list", R"({"playUsers":""})", {}, "user"},
      {"only commas", R"({"playUsers":",,,"})", {}, "user"},
      {"no playUsers key", R"({"uuid":"u-1"})", {}, "user"},
      {"playUsers null", R"({"playUsers":null})", {}, "user"},
      {"JSON null", "null", {}, "user"},
      {"number value", R"({"playUsers":1001})", {}, "json"},
      {"array value", R"({"playUsers":["1001"]})", {}, "json"},
      {"object value", R"({"playUsers":{}})", {}, "json"},
      {"bool value of uuid", R"({"playUsers":"1,2","uuid":true})", {}, "json"},
      {"number value of club_friends_id", R"({"playUsers":"1,2","Club_Friends_ID":7})", {}, "json"},
      {"not JSON", "not json", {}, "json"},
      {"empty value", "", {}, "json"},
      {"array message", R"(["1001","1002"])", {}, "json"},
      {"string message", R"("1001,1002")", {}, "json"},
      {"trailing garbage", R"({"playUsers":"1,2"} x)", {}, "json"},
      {"cut short", R"({"playUsers":"1,2")", {}, "json"},
      {"raw bytes and a NUL", std::string("{\"playUsers\":\"\xff\xfe\0\"}", 18), {}, "json",
       "{\"playUsers\":\"\\xff\\xfe\\x00\""},
      {"line feed that forges a line", "{\"playUsers\":\"1\n2024/01/01 00:00:00 [ERR] forged\"}", {}, "json",
       "{\"playUsers\":\"1\\n2024/01/01 00:00:00 [ERR] forged\"}"},
      {"control characters after the JSON", "{\"playUsers\":\"1,2\"}\x1b[2J\x7f\\", {}, "json",
       "{\"playUsers\":\"1,2\"}\\x1b[2J\\x7f\\"},
      {"control characters as JSON blanks", "{\r\n\t\"playUsers\" : \",\"}\n", {}, "user",
       "{\\x0d\\n\\t\"playUsers\" : \",\"}\\n"},
      {"escaped line feed in JSON stays as written", R"({"playUsers":"a\nb","uuid":"\u000a"})",
       {{"EXPIRE", "playUser_a\nb", V}}, ""},
      {"huge number for a known key", R"({"playUsers":1e400})", {}, "json"},
      {"unknown key with a bad number", R"({"playUsers":"1,2","n":1e})", {}, "json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened before Send, so that the first command is seen too, and anew for each case, so that
    // it holds no commands of the case before.
    auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
    ASSERT_FALSE(merr) << merr.Text();
    const long long before = Now();
    auto [handled, err] = Send(c.value);
    const long long after = Now();
    // Holds for the bad inputs as well: a message that can never be decoded would otherwise be
    // delivered again and fail the same way each time.
    EXPECT_TRUE(handled);
    EXPECT_FALSE(err) << err.Text();

    auto [seen, derr] = monitor->Drain();
    ASSERT_FALSE(derr) << derr.Text();
    std::string score;
    for (auto& cmd : seen) {
      if (cmd[0] != "ZADD") continue;
      // Scores sit at the even places from 2 on, each followed by its member. In {"ZADD",
      // "playUser_1001", "1700000000", "1002", "1700000000", "1003"} the loop visits 2 and 4.
      for (size_t i = 2; i < cmd.size(); i += 2) {
        // The first score met becomes the measure for all later ones of the message, across its
        // ZADDs. It stays empty when no ZADD was sent, which skips the clock checks below.
        if (score.empty()) score = cmd[i];
        EXPECT_EQ(cmd[i], score) << "one clock read per message";
        cmd[i] = "T"s;
      }
    }
    EXPECT_EQ(seen, c.commands);
    if (!score.empty()) {
      EXPECT_GE(std::stoll(score), before);
      EXPECT_LE(std::stoll(score), after);
      // Needed besides the bounds, because std::stoll stops at the point and would accept
      // "1700000000.5" as 1700000000.
      EXPECT_EQ(score.find('.'), std::string::npos) << "whole seconds: " << score;
    }

    auto lines = Logs();
    ASSERT_FALSE(lines.empty());
    const std::string logged = c.logged.empty() ? c.value : c.logged;
    // The echo must be the first line even for a value that cannot be decoded, and it shows the
    // escaped form. Whatever follows it is a problem line.
    EXPECT_EQ(lines.front(), (LogLine{"DBG", "【PlayUser】:" + logged}));
    std::vector<LogLine> problems(lines.begin() + 1, lines.end());
    if (c.problem.empty()) {
      // The streamed front() is evaluated only when the expectation fails, that is, when there is
      // a first element.
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else if (c.problem == "user") {
      // Compared as a whole, so the space at the start and the two spaces before "not user" are
      // part of the expected text.
      EXPECT_EQ(problems, (std::vector<LogLine>{{"ERR", " playuser send msg:" + logged + "  not user"}}));
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_EQ(problems[0].level, "ERR");
      // Only the part up to "err:" is fixed. The decoder's own words may change, but the size
      // check below insists that there are some.
      const std::string head = "KafkaWrite playuser json data:" + logged + " err:";
      EXPECT_TRUE(problems[0].message.starts_with(head)) << problems[0];
      EXPECT_GT(problems[0].message.size(), head.size()) << "the decoder's error text";
    }
    // The next case takes lines.front() for its own echo, so the lines of this one have to go
    // first.
    FreshLog(logs::kLevelDebug);
  }
}

TEST_F(RecorderTest, SetsHoldTheOtherUsersWithOneScoreAndExpireIn48Hours) {
  // Gives the set a past: 1003 is named by the message too and must be rescored, while "old" is
  // not and must survive with its score of 1.
  ASSERT_FALSE(server_->Command({"ZADD", "playUser_1001", "1", "1003", "1", "old"}).err);
  auto [handled, err] = Send(R"({"playUsers":"1001,1002,1003"})");
  ASSERT_TRUE(handled);
  ASSERT_FALSE(err);

  auto set = SortedSet("playUser_1001");
  // Three members with their scores: "old", "1", then 1002 and 1003, each followed by the time of
  // recording. ZADD adds to the set and does not replace it.
  ASSERT_EQ(set.size(), 6u);
  EXPECT_EQ(set[0], "old");
  EXPECT_EQ(set[1], "1");
  // The score after 1002. It is used below for all three keys, which proves that the whole message
  // shares one score.
  const std::string score = set[3];
  EXPECT_EQ(set[2] + set[4], "10021003") << "members in score order, then by name";
  EXPECT_EQ(set[5], score) << "an existing member takes the new score";
  EXPECT_EQ(SortedSet("playUser_1002"), (std::vector<std::string>{"1001", score, "1003", score}));
  EXPECT_EQ(SortedSet("playUser_1003"), (std::vector<std::string>{"1001", score, "1002", score}));
  for (const char* key : {"playUser_1001", "playUser_1002", "playUser_1003"}) {
    // The TTL runs down from the moment of the EXPIRE, so the test leaves itself 10 seconds to get
    // here.
    EXPECT_GT(TTL(key), 172800 - 10) << key;
    EXPECT_LE(TTL(key), 172800) << key;
  }
}

// A key of another type is someone else's: its ZADD is dropped with one
// line, its user's EXPIRE is not sent, and the other users follow.
TEST_F(RecorderTest, KeyOfAnotherTypeDropsItsUsersCommandsAndTheOthersFollow) {
  ASSERT_FALSE(server_->Command({"SET", "playUser_1002", "foreign"}).err);
  auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
  ASSERT_FALSE(merr) << merr.Text();
  auto [handled, err] = Send(R"({"playUsers":"1001,1002,1003"})");
  EXPECT_TRUE(handled);
  EXPECT_FALSE(err);

  auto [seen, derr] = monitor->Drain();
  ASSERT_FALSE(derr) << derr.Text();
  // Reduced to command and key, because the full commands carry a score that depends on the clock.
  std::vector<std::string> sent;
  for (const auto& cmd : seen) sent.push_back(cmd[0] + " " + cmd[1]);
  // Five commands instead of six: the EXPIRE of 1002 is the one left out. Sending it would have
  // put a 48-hour limit on a key that belongs to someone else.
  EXPECT_EQ(sent, (std::vector<std::string>{"ZADD playUser_1001", "EXPIRE playUser_1001", "ZADD playUser_1002",
                                            "ZADD playUser_1003", "EXPIRE playUser_1003"}));
  auto problems = Problems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].level, "ERR");
  EXPECT_TRUE(problems[0].message.starts_with("playuser redis ZADD playUser_1002 err:WRONGTYPE ")) << problems[0];
  // Checked by itself, since == on LogLine ignores the caller.
  EXPECT_EQ(problems[0].caller, "kafkaplayuser::Send");
  EXPECT_EQ(server_->Command({"GET", "playUser_1002"}).value.str, "foreign");
  EXPECT_EQ(TTL("playUser_1002"), -1) << "the foreign key keeps living as it did";
  for (const char* key : {"playUser_1001", "playUser_1003"}) {
    // Two members each: 1002 still appears in the sets of the others, although its own set could
    // not be written.
    EXPECT_EQ(SortedSet(key).size(), 4u) << key;
    EXPECT_GT(TTL(key), 0) << key;
  }
}

TEST_F(RecorderTest, KeysInErrorLinesAreEscapedToo) {
  // The key holds a real line feed. Written out raw, it would make the rest of the error text look
  // like a log line of its own.
  ASSERT_FALSE(server_->Command({"SET", "playUser_x\n[ERR] y", "not a set"}).err);
  // Inside the raw string \n is a JSON escape, which decodes to the line feed in the key set
  // above, so the ZADD meets the string there and is refused with WRONGTYPE.
  ASSERT_TRUE(Send(R"({"playUsers":"x\n[ERR] y,z"})").value);
  auto problems = Problems();
  ASSERT_EQ(problems.size(), 1u);
  // A raw string again, but here the backslash and the n are expected as two characters of the log
  // line.
  EXPECT_TRUE(problems[0].message.starts_with(R"(playuser redis ZADD playUser_x\n[ERR] y err:WRONGTYPE)"))
      << problems[0];
}

TEST_F(RecorderTest, OutageIsWaitedOutAndNothingIsLost) {
  ASSERT_FALSE(server_->Stop());
  // std::launch::async matters: a deferred call would start only at get(), and wait_for would then
  // report deferred instead of timeout.
  auto result = std::async(std::launch::async, [] { return Send(R"({"playUsers":"1001,1002,1003"})"); });
  std::this_thread::sleep_for(400ms);
  // Asking with 0s only looks at the state. A finished future here would mean that Send gave up
  // while the server was down.
  ASSERT_EQ(result.wait_for(0s), std::future_status::timeout) << "Send must wait for Redis";
  ASSERT_FALSE(server_->Restart());
  auto [handled, err] = result.get();
  EXPECT_TRUE(handled);
  EXPECT_FALSE(err) << err.Text();

  for (const char* key : {"playUser_1001", "playUser_1002", "playUser_1003"}) {
    // The outage struck at the first command, so full sets for all three users show that the rest
    // of the message was carried on after the recovery.
    EXPECT_EQ(SortedSet(key).size(), 4u) << key;
    EXPECT_GT(TTL(key), 0) << key;
  }
  auto problems = Problems();
  ASSERT_EQ(problems.size(), 2u) << "one line for the outage, one for the recovery";
  EXPECT_EQ(problems[0].level, "ERR");
  EXPECT_TRUE(problems[0].message.starts_with("playuser redis unreachable, retrying ZADD playUser_1001 err:"))
      << problems[0];
  // The line names the command that went through first, which is the same one that was being
  // retried.
  EXPECT_EQ(problems[1], (LogLine{"INF", "playuser redis answers again, ZADD playUser_1001 sent"}));
  for (const auto& l : problems) EXPECT_EQ(l.caller, "kafkaplayuser::Send") << l;
}

TEST_F(RecorderTest, RetryTakesTheClientThatAReloadPutInPlace) {
  auto [other, oerr] = testsupport::RedisServer::Start();
  ASSERT_FALSE(oerr) << oerr.Text();
  ASSERT_FALSE(server_->Stop());
  // Short waits between tries, so that the client set by Init is picked up quickly.
  Recorder recorder(Options{.backoff = {10ms, 20ms}});
  auto result = std::async(std::launch::async, [&] { return Send(recorder, R"({"playUsers":"1001,1002"})"); });
  // The reload comes while the command is being retried.
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder.Outage().down; }, 30s));
  // Replaces the client of the whole process while Send is between tries or in one. The first
  // server stays stopped for the rest of the test, so Send can finish only by asking for the
  // current client again.
  ASSERT_FALSE(redis::Init(other->Address(), "", 0, 0, 0));
  auto [handled, err] = result.get();
  EXPECT_TRUE(handled);
  EXPECT_FALSE(err);
  // Asks the second server directly, because SortedSet talks to the suite's server. Without
  // WITHSCORES one member is one element.
  auto [members, merr] = other->Command({"ZRANGE", "playUser_1001", "0", "-1"});
  ASSERT_FALSE(merr);
  ASSERT_EQ(members.elements.size(), 1u);
  EXPECT_EQ(members.elements[0].str, "1002");
}

TEST_F(RecorderTest, StopDuringAnOutageLeavesTheMessageUnhandled) {
  ASSERT_FALSE(server_->Stop());
  std::stop_source stop;
  // With waits of a minute the stop is bound to fall into the back-off, and nothing but the stop
  // can end that wait within the limits below.
  Recorder recorder(Options{.backoff = {60s, 60s}});
  auto result = std::async(std::launch::async, [&] {
    return Send(recorder, R"({"playUsers":"1001,1002"})", stop.get_token());
  });
  // Stopped in the back-off after the first failed try.
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder.Outage().down; }, 30s));
  const auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  // Bounded at 10 s so that a missed stop is reported here and get() is not left to sit out the
  // back-off.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the back-off wait must end on stop";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  auto [handled, err] = result.get();
  EXPECT_FALSE(handled);
  EXPECT_EQ(err.kind(), errors::Kind::kState);
  // The stop's own text comes first and the failure of the last try is appended, so the caller
  // learns both why Send returned and what it was waiting for.
  EXPECT_TRUE(err.Text().starts_with("playuser send stopped before the message was fully recorded: redis " +
                                     server_->Address() + ": "))
      << "the stop's text with the Redis error: " << err.Text();

  auto problems = Problems();
  // Just the line of the outage: giving up on the message does not end the outage, so no recovery
  // is logged.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].message.starts_with("playuser redis unreachable")) << problems[0];
}

TEST_F(RecorderTest, OutageSpanningMessagesIsOneOutage) {
  // Both messages go through this one recorder, which is what carries the outage from the first to
  // the second.
  Recorder recorder(Options{.backoff = {10ms, 20ms}});
  ASSERT_FALSE(server_->Stop());
  std::stop_source first_stop;
  auto first = std::async(std::launch::async, [&] {
    return Send(recorder, R"({"playUsers":"1001,1002"})", first_stop.get_token());
  });
  // The stop must come after the failure has been recorded. Stopped earlier, Send could return
  // before any command was tried, and there would be no outage to carry over.
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder.Outage().down; }, 30s));
  EXPECT_EQ(recorder.Outage().reason, "unreachable");
  first_stop.request_stop();
  EXPECT_FALSE(first.get().value);

  auto second = std::async(std::launch::async, [&] { return Send(recorder, R"({"playUsers":"2001,2002"})"); });
  // Leaves the second message time to fail a few times while the server is still down. Those
  // failures must not log a new outage.
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(server_->Restart());
  EXPECT_TRUE(second.get().value);
  EXPECT_FALSE(recorder.Outage().down);
  // The reason is cleared together with down, so a reader never sees an old reason next to a
  // working Redis.
  EXPECT_EQ(recorder.Outage().reason, "");
  EXPECT_EQ(SortedSet("playUser_2001").size(), 2u);

  auto problems = Problems();
  ASSERT_EQ(problems.size(), 2u) << "one line for the outage, one for the recovery";
  // The outage names a key of the first message and the recovery one of the second, which shows
  // that the two lines belong to different calls of Send.
  EXPECT_TRUE(problems[0].message.starts_with("playuser redis unreachable, retrying ZADD playUser_1001 err:"))
      << problems[0];
  EXPECT_EQ(problems[1], (LogLine{"INF", "playuser redis answers again, ZADD playUser_2001 sent"}));
}

// The outage is the recorder's: another recorder's command that goes
// through neither ends it nor logs its end.
TEST_F(RecorderTest, EachRecorderKeepsItsOwnOutage) {
  Recorder first(Options{.backoff = {10ms, 20ms}});
  ASSERT_FALSE(server_->Stop());
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] {
    return Send(first, R"({"playUsers":"1001,1002"})", stop.get_token());
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return first.Outage().down; }, 30s));
  stop.request_stop();
  EXPECT_FALSE(stopped.get().value);
  ASSERT_FALSE(server_->Restart());

  Recorder second;
  EXPECT_FALSE(second.Outage().down);
  ASSERT_TRUE(Send(second, R"({"playUsers":"2001,2002"})").value);
  // Still down although Redis answers again: the state changes only with the recorder's own
  // commands, and first has sent none since the restart.
  EXPECT_TRUE(first.Outage().down);
  EXPECT_EQ(first.Outage().reason, "unreachable");
  const auto problems = Problems();
  ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(problems);
  EXPECT_TRUE(problems[0].message.starts_with("playuser redis unreachable, retrying ZADD playUser_1001 err:"))
      << problems[0];
}

// Every failure but a command fault is an outage like an unreachable Redis:
// waited out, nothing dropped, one line each way, the reason one word.
TEST_F(RecorderTest, EveryRefusalButACommandFaultIsWaitedOut) {
  // A connection of its own, which the server's refusals of new ones spare.
  redis::Options kept_options;
  // One connection, kept by a client apart from the one Send uses, through which each case breaks
  // the server and later repairs it.
  kept_options.addr = server_->Address();
  kept_options.pool_size = 1;
  redis::PooledClient kept(kept_options);
  const auto by_kept = [&](std::vector<std::string_view> args) {
    auto [reply, err] = kept.Do(std::span<const std::string_view>(args));
    EXPECT_FALSE(err) << args[0] << ": " << err.Text();
  };
  testsupport::TestPeer garbage(testsupport::TestPeer::Mode::kAnswerOnce, "+PONG\r\n");
  struct Case {
    std::string reason;
    std::string text;  // how the error in the line begins
    std::function<void()> setup;
    std::function<void()> undo;
  };
  // Each setup makes the server refuse the recorder in its own way: no memory for writes, a
  // replica that takes no writes, a user without the right to ZADD, no room for a new connection,
  // or a peer whose answer does not fit the protocol. The undo takes back just that, so the cases
  // do not affect each other.
  const Case cases[] = {
      {"oom", "OOM ", [&] { by_kept({"CONFIG", "SET", "maxmemory", "1"}); },
       [&] { by_kept({"CONFIG", "SET", "maxmemory", "0"}); }},
      {"readonly", "READONLY ", [&] { by_kept({"REPLICAOF", "127.0.0.1", "1"}); },
       [&] { by_kept({"REPLICAOF", "NO", "ONE"}); }},
      {"noperm", "NOPERM ", [&] { by_kept({"ACL", "SETUSER", "default", "-zadd"}); },
       [&] { by_kept({"ACL", "SETUSER", "default", "+zadd"}); }},
      {"maxclients", "ERR max number of clients reached",
       [&] {
         // The limit comes before the kill. The other way round, the recorder could connect again
         // before the limit was in force.
         by_kept({"CONFIG", "SET", "maxclients", "1"});
         // Closes the connections the recorder would reuse, so that it has to open a new one and
         // is refused. SKIPME spares the connection that sends this, which undo still needs.
         by_kept({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"});
       },
       [&] { by_kept({"CONFIG", "SET", "maxclients", "10000"}); }},
      {"protocol", "redis " + garbage.Address() + ": Protocol error",
       [&] { ASSERT_FALSE(redis::Init(garbage.Address(), "", 0, 0, 0)); },
       [&] { ASSERT_FALSE(redis::Init(server_->Address(), "", 0, 0, 0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    FreshLog(logs::kLevelDebug);
    // Has to run before setup, since FLUSHALL is a write and a read-only replica would refuse it.
    ASSERT_FALSE(server_->Command({"FLUSHALL"}).err);
    c.setup();
    Recorder recorder(Options{.backoff = {10ms, 20ms}});
    auto result = std::async(std::launch::async, [&] { return Send(recorder, R"({"playUsers":"1001,1002"})"); });
    bool held = false;
    // Polls for the very reason of the case, not just for an outage, for up to 1000 rounds of 10
    // ms, about 10 seconds.
    for (int i = 0; i < 1000 && !held; ++i) {
      held = recorder.Outage().reason == c.reason;
      if (!held) std::this_thread::sleep_for(10ms);
    }
    // An expectation and not an assertion, so that a failure still reaches undo below. Leaving
    // here would keep the server broken and Send waiting, and the future's destructor waits for
    // Send.
    EXPECT_TRUE(held) << recorder.Outage().reason;
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "Send must wait";
    c.undo();
    auto [handled, err] = result.get();
    EXPECT_TRUE(handled);
    EXPECT_FALSE(err) << err.Text();

    EXPECT_EQ(SortedSet("playUser_1001").size(), 2u);
    EXPECT_EQ(SortedSet("playUser_1002").size(), 2u);
    EXPECT_GT(TTL("playUser_1001"), 0);
    EXPECT_GT(TTL("playUser_1002"), 0);
    auto problems = Problems();
    ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
    EXPECT_EQ(problems[0].level, "ERR");
    const std::string head = "playuser redis " + c.reason + ", retrying ZADD playUser_1001 err:" + c.text;
    // The reason is the recorder's one word for the failure, while the text after "err:" starts
    // with what the server or the client said.
    EXPECT_TRUE(problems[0].message.starts_with(head)) << problems[0];
    EXPECT_EQ(problems[1], (LogLine{"INF", "playuser redis answers again, ZADD playUser_1001 sent"}));
  }
}

// Failed tries of reason counted in counts.
std::uint64_t Tries(const metrics::Registry& counts, std::string_view reason) {
  for (const auto& [r, n] : counts.Read().redis_errors) {
    if (r == reason) return n;
  }
  return 0;
}

// A server restarted with settings that refuse the recorder: the outage
// names each reason once as it comes (unreachable while the server is down,
// then its refusal, then unreachable again), the refusal's reply text in
// one line only, however often it is met.
TEST_F(RecorderTest, OutageLogsEachChangeOfItsReasonOnce) {
  struct Case {
    std::string name;
    testsupport::RedisServerOptions start;  // the server as the recorder first finds it
    std::string password;                   // the recorder's
    int db;                                 // the recorder's
    testsupport::RedisServerOptions refusing;
    std::string reply;  // the refusal's text, as it begins
  };
  // All three refusals carry the plain ERR code, so they share the reason "err" although they come
  // from different steps: the password, the choice of database 5 where only 0 and 1 exist, and the
  // command itself. The last two start from a server with default options.
  const Case cases[] = {
      {"restarted without requirepass", {.password = "tm-outage-secret", .extra_args = {}}, "tm-outage-secret", 0,
       {.password = "", .extra_args = {}},
       "ERR AUTH <password> called without any password configured"},
      {"restarted with fewer databases", {}, "", 5, {.password = "", .extra_args = {"--databases", "2"}},
       "ERR DB index is out of range"},
      {"restarted with ZADD renamed", {}, "", 0,
       {.password = "", .extra_args = {"--rename-command", "ZADD", "tm-renamed-zadd"}},
       "ERR unknown command 'ZADD'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [server, serr] = testsupport::RedisServer::Start(c.start);
    ASSERT_FALSE(serr) << serr.Text();
    ASSERT_FALSE(redis::Init(server->Address(), c.password, c.db, 0, 0));
    FreshLog(logs::kLevelDebug);
    metrics::Registry counts;
    counts.Enable();
    Recorder recorder(Options{.backoff = {10ms, 20ms}}, &counts);

    // Stopped before Send begins, so that the first reason is "unreachable" and not a success.
    ASSERT_FALSE(server->Stop());
    auto result = std::async(std::launch::async, [&] { return Send(recorder, R"({"playUsers":"1001,1002"})"); });
    // At least two failed tries for the same reason, so that a line logged for every try would
    // show up in the count of lines below.
    ASSERT_TRUE(testsupport::Eventually([&] { return Tries(counts, "unreachable") >= 2; }, 30s));
    ASSERT_FALSE(server->RestartWith(c.refusing));
    ASSERT_TRUE(testsupport::Eventually([&] { return Tries(counts, "err") >= 3; }, 30s))
        << recorder.Outage().reason;
    ASSERT_FALSE(server->Stop());
    // The counter still holds the tries of the first stop, so the wait has to be for more than
    // this number. Waiting for any try at all would be over at once, before the reason had changed
    // back.
    const std::uint64_t before = Tries(counts, "unreachable");
    ASSERT_TRUE(testsupport::Eventually([&] { return Tries(counts, "unreachable") > before; }, 30s));
    ASSERT_FALSE(server->RestartWith(c.start));
    auto [handled, err] = result.get();
    EXPECT_TRUE(handled);
    EXPECT_FALSE(err) << err.Text();

    const auto problems = Problems();
    // One line for each change: unreachable, err, unreachable again, and the recovery.
    ASSERT_EQ(problems.size(), 4u) << ::testing::PrintToString(problems);
    const std::string tail = ", retrying ZADD playUser_1001 err:";
    EXPECT_TRUE(problems[0].message.starts_with("playuser redis unreachable" + tail)) << problems[0];
    EXPECT_TRUE(problems[1].message.starts_with("playuser redis err" + tail + c.reply)) << problems[1];
    EXPECT_TRUE(problems[2].message.starts_with("playuser redis unreachable" + tail)) << problems[2];
    EXPECT_EQ(problems[3], (LogLine{"INF", "playuser redis answers again, ZADD playUser_1001 sent"}));
    // True for both ERR and INF lines and false for any other level: for a line that is neither,
    // the left side is false and the right side true.
    for (const auto& l : problems) EXPECT_EQ(l.level == "ERR", l.level != "INF") << l;
    std::size_t with_reply = 0;
    for (const auto& l : Logs()) with_reply += l.message.find(c.reply) != std::string::npos ? 1 : 0;
    // Counted over all lines, debug included, so the reply text cannot be repeated at a lower
    // level either.
    EXPECT_EQ(with_reply, 1u);
    if (!c.password.empty()) {
      // Debug lines are searched as well: the password may not turn up at any level, although the
      // refusal is about AUTH.
      for (const auto& l : Logs()) EXPECT_EQ(l.message.find(c.password), std::string::npos) << l;
    }
  }
  // Points the client back at the suite's server, as the one of the last case goes away with its
  // loop round.
  ASSERT_FALSE(redis::Init(server_->Address(), "", 0, 0, 0));
}

// The recorder's connection killed again and again while messages flow: each
// kill costs one command sent again at once, never an outage.
TEST_F(RecorderTest, ConnectionKilledBetweenCommandsIsNoOutage) {
  // The highest id of a connection that has sent one of the recorder's commands.
  const auto serving = [] {
    auto [list, err] = server_->Command({"CLIENT", "LIST"});
    long long id = 0;
    std::istringstream lines(list.str);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" cmd=zadd ") == std::string::npos && line.find(" cmd=expire ") == std::string::npos) continue;
      // A line starts like "id=42 addr=...", so atoll begins right after "id=" and stops at the
      // space, giving 42. Redis hands out rising ids, so the highest belongs to the newest
      // connection. Without a match the result stays 0.
      id = std::max(id, std::atoll(line.c_str() + line.find("id=") + 3));
    }
    return id;
  };
  Recorder recorder(Options{.backoff = {10ms, 20ms}});
  std::atomic<int> sent = 0;
  // Declared after recorder and sent, so when an assertion leaves the test early the jthread is
  // destroyed first: it asks for the stop and joins while both still exist.
  std::jthread stream([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // An unhandled message ends the stream. The counter then stands still, and the wait for
      // further messages after the kills fails.
      if (!Send(recorder, R"({"playUsers":"1001,1002,1003,1004"})").value) return;
      ++sent;
    }
  });
  long long killed = 0;
  for (int kill = 0; kill < 20; ++kill) {
    SCOPED_TRACE(kill);
    // Waits for a connection newer than the last one killed that has already carried a command.
    // Each of the 20 kills thus hits a connection in use and not one that was just opened.
    ASSERT_TRUE(testsupport::Eventually([&] { return serving() > killed; }, 30s)) << "a connection that served";
    killed = serving();
    ASSERT_FALSE(server_->Command({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}).err);
  }
  const int before = sent;
  // Two more messages, not one: the first may have been under way when the counter was read, but
  // the second was sent entirely after the last kill.
  ASSERT_TRUE(testsupport::Eventually([&] { return sent > before + 1; }, 30s));
  stream.request_stop();
  // The lines and the outage state are read only once the sending thread has ended, so no message
  // is still in progress.
  stream.join();
  EXPECT_FALSE(recorder.Outage().down);
  EXPECT_EQ(Problems(), std::vector<LogLine>{});
}

TEST_F(RecorderTest, StopBetweenCommandsGivesTheMessageBackAtOnce) {
  auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
  ASSERT_FALSE(merr) << merr.Text();
  // While writes are paused the first ZADD waits on the server; the stop
  // comes meanwhile.
  ASSERT_FALSE(server_->Command({"CLIENT", "PAUSE", "5000", "WRITE"}).err);
  std::stop_source stop;
  auto result = std::async(std::launch::async, [&] {
    return Send(R"({"playUsers":"1001,1002,1003"})", stop.get_token());
  });
  bool blocked = false;
  for (int i = 0; i < 500 && !blocked; ++i) {
    // The line end is part of the search text, so that 1 does not match 10 or more. The loop gives
    // up after about 2.5 seconds (500 * 5 ms), well inside the 5-second pause.
    blocked = server_->Command({"INFO", "clients"}).value.str.find("blocked_clients:1\r\n") != std::string::npos;
    if (!blocked) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(blocked) << "the first ZADD did not reach the server";
  // The stop is requested while the ZADD is still held. If the pause ended first, Send could get
  // its reply and go on to the EXPIRE before seeing the stop.
  stop.request_stop();
  ASSERT_FALSE(server_->Command({"CLIENT", "UNPAUSE"}).err);
  ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
  auto [handled, err] = result.get();
  EXPECT_FALSE(handled) << "the message must come again";
  EXPECT_TRUE(err);

  auto [seen, derr] = monitor->Drain();
  ASSERT_FALSE(derr) << derr.Text();
  std::vector<std::string> written;
  for (const auto& cmd : seen) {
    // The test's own INFO and CLIENT commands go to the same server, so only the two commands a
    // Recorder sends are kept.
    if (cmd[0] == "ZADD" || cmd[0] == "EXPIRE") written.push_back(cmd[0] + " " + cmd[1]);
  }
  // The ZADD under way when the stop came is still completed, but not even the EXPIRE of the same
  // user follows. Delivering the message again makes up for it.
  EXPECT_EQ(written, std::vector<std::string>{"ZADD playUser_1001"}) << "no command after the stop";
}

TEST_F(RecorderTest, MessageOverTheUserLimitWritesNothing) {
  const std::string long_user(300, 'u');
  const std::string long_value = R"({"playUsers":"1,2,)" + long_user + R"("})";
  std::string users_200;
  // Builds "0,1,...,199,": 200 users and a comma at the end, which does not count. That is exactly
  // the default limit, and the "x" appended in the last case makes it 201.
  for (int i = 0; i < 200; ++i) users_200 += std::to_string(i) + ",";
  // 254 bytes of head, then a 3-byte character across the 256-byte mark.
  const std::string cut_value = "{\"uuid\":\"" + std::string(245, 'x') + "\xE4\xB8\xAD\",\"playUsers\":\"1,2,3,4\"}";
  // A tab after the object is a legal JSON blank, so the message decodes and is refused for its
  // number of users, not as bad JSON.
  const std::string tab_value = "{\"playUsers\":\"1,2,3,4\"}\t";
  struct Case {
    std::string name;
    std::size_t limit;
    std::string value;
    std::string logged;  // "" : recorded
    // The number of users named in the log line, which counts empty entries and repeats: "1,,1,2"
    // gives 4.
    std::size_t count;
  };
  // The logged value is cut to 256 bytes, but never inside a character. In cut_value the character
  // takes the bytes 254 to 256, so the cut moves back to 254.
  const Case cases[] = {
      {"at the limit", 3, R"({"playUsers":"1,2,3"})", "", 0},
      {"commas at the ends do not count", 3, R"({"playUsers":",,1,2,3,"})", "", 0},
      {"one over", 3, R"({"playUsers":"1,2,3,4"})", R"({"playUsers":"1,2,3,4"})", 4},
      {"empty entries and repeats count", 3, R"({"playUsers":"1,,1,2"})", R"({"playUsers":"1,,1,2"})", 4},
      {"long value: its first 256 bytes", 2, long_value, long_value.substr(0, 256), 3},
      {"a character is not cut", 3, cut_value, cut_value.substr(0, 254), 4},
      {"control characters escaped", 3, tab_value, "{\"playUsers\":\"1,2,3,4\"}\\t", 4},
      {"default limit", kDefaultMaxUsers, R"({"playUsers":")" + users_200 + R"("})", "", 0},
      {"one over the default limit", kDefaultMaxUsers, R"({"playUsers":")" + users_200 + R"(x"})",
       (R"({"playUsers":")" + users_200).substr(0, 256), 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLog(logs::kLevelError);
    ASSERT_FALSE(server_->Command({"FLUSHALL"}).err);
    auto [handled, err] = Send(c.value, {}, Options{.max_users = c.limit, .backoff = {}});
    // A message over the limit is handled too, since it would be just as long when delivered
    // again.
    EXPECT_TRUE(handled);
    EXPECT_FALSE(err) << err.Text();
    // The store was emptied just before, so the number of keys alone tells whether anything was
    // written.
    auto [size, serr] = server_->Command({"DBSIZE"});
    ASSERT_FALSE(serr);
    auto problems = Problems();
    if (c.logged.empty()) {
      EXPECT_GT(size.integer, 0);
      EXPECT_TRUE(problems.empty()) << problems.front();
      continue;
    }
    EXPECT_EQ(size.integer, 0) << "nothing is written";
    EXPECT_EQ(problems, (std::vector<LogLine>{{"ERR", "playuser send msg:" + c.logged + " users:" +
                                                          std::to_string(c.count) + " over limit:" +
                                                          std::to_string(c.limit)}}));
  }
}

// Adds up the buckets of one result, each holding only its own tries, so the sum is the number of
// tries timed with that result.
std::uint64_t Timed(const metrics::Snapshot& s, metrics::RedisResult result = metrics::RedisResult::kAnswered) {
  std::uint64_t n = 0;
  for (auto b : s.redis_duration_buckets[static_cast<std::size_t>(result)]) n += b;
  return n;
}

TEST_F(RecorderTest, CountsEveryOutcomeAndEveryRedisFailure) {
  metrics::Registry counts;
  counts.Enable();
  // Both recorders count into the same registry, so the numbers below add up over all messages of
  // the test. The limit of 3 lets a message with four users stand for one with too many.
  Recorder limited(Options{.max_users = 3, .backoff = {}}, &counts);
  Recorder recorder(Options{.backoff = {20ms, 20ms}}, &counts);
  using metrics::MessageResult;
  struct Case {
    std::string value;
    MessageResult result;
    // One ZADD and one EXPIRE for each user, so 6 for three users, just 1 for a lone user, and
    // none for a message that is refused.
    std::uint64_t commands;  // sent to Redis, each timed
  };
  const Case cases[] = {
      {R"({"playUsers":"1001,1002,1003"})", MessageResult::kRecorded, 6},
      {R"({"playUsers":"1001"})", MessageResult::kRecorded, 1},
      {"not json", MessageResult::kBadJSON, 0},
      {R"({"playUsers":7})", MessageResult::kBadJSON, 0},
      {R"({"playUsers":",,"})", MessageResult::kNoUsers, 0},
      {R"({"playUsers":"1,2,3,4"})", MessageResult::kTooManyUsers, 0},
  };
  std::array<std::uint64_t, metrics::kMessageResults> want{};
  std::uint64_t commands = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(Send(limited, c.value).value) << c.value;
    ++want[static_cast<std::size_t>(c.result)];
    commands += c.commands;
    const metrics::Snapshot s = counts.Read();
    // Compares all outcomes and not just the expected one, so a message counted under two of them
    // would fail here.
    EXPECT_EQ(s.messages, want) << c.value;
    EXPECT_EQ(Timed(s), commands) << c.value;
  }

  // An error reply is dropped: the message counts as partial, the reply as
  // answered (ZADD 2001 dropped, its EXPIRE left out; ZADD and EXPIRE of 2002).
  ASSERT_FALSE(server_->Command({"SET", "playUser_2001", "not a set"}).err);
  ASSERT_TRUE(Send(recorder, R"({"playUsers":"2001,2002"})").value);
  metrics::Snapshot s = counts.Read();
  // Every reason is there from the recorder's start, so that its first
  // failure is an increase.
  const auto count_of = [](const metrics::Snapshot& snapshot, std::string_view reason) {
    for (const auto& [r, n] : snapshot.redis_errors) {
      if (r == reason) return std::optional<std::uint64_t>(n);
    }
    // Empty and not 0, so that the check for 0 below fails for a reason that was never registered.
    return std::optional<std::uint64_t>();
  };
  EXPECT_EQ(s.redis_errors.size(), redis::kReasons.size() + 1) << "the reasons and dropped_reply";
  for (std::string_view reason : redis::kReasons) EXPECT_EQ(count_of(s, reason), 0u) << reason;
  EXPECT_EQ(count_of(s, "dropped_reply"), 1u);
  // The two recorded cases of the table. The message with the dropped ZADD is counted as partial
  // instead, not in addition.
  EXPECT_EQ(s.messages[static_cast<std::size_t>(MessageResult::kRecorded)], 2u);
  EXPECT_EQ(s.messages[static_cast<std::size_t>(MessageResult::kPartial)], 1u);
  EXPECT_EQ(Timed(s), commands + 3);
  EXPECT_EQ(Timed(s, metrics::RedisResult::kFailed), 0u);

  // A server that cannot serve for now: counted by its code.
  ASSERT_FALSE(server_->Command({"CONFIG", "SET", "maxmemory", "1"}).err);
  auto oom = std::async(std::launch::async, [&] { return Send(recorder, R"({"playUsers":"4001,4002"})"); });
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(server_->Command({"CONFIG", "SET", "maxmemory", "0"}).err);
  ASSERT_TRUE(oom.get().value);
  s = counts.Read();
  EXPECT_EQ(s.redis_errors.size(), redis::kReasons.size() + 1);
  // Only a lower bound, as the number of tries in the 200 ms before the repair depends on timing.
  EXPECT_GE(count_of(s, "oom").value_or(0), 2u);

  // An outage: every failed try counted.
  ASSERT_FALSE(server_->Stop());
  auto result = std::async(std::launch::async, [&] { return Send(recorder, R"({"playUsers":"3001,3002"})"); });
  // The first entry is the one for "unreachable", which is asserted below.
  EXPECT_TRUE(testsupport::Eventually([&] { return counts.Read().redis_errors.at(0).second >= 3; }));
  s = counts.Read();
  ASSERT_EQ(s.redis_errors.at(0).first, "unreachable");
  EXPECT_GE(s.redis_errors.at(0).second, 3u);
  ASSERT_FALSE(server_->Restart());
  ASSERT_TRUE(result.get().value);
  s = counts.Read();
  // The two from the table, the one held up by the memory limit and the one held up by the stopped
  // server: waiting does not make a message partial.
  EXPECT_EQ(s.messages[static_cast<std::size_t>(MessageResult::kRecorded)], 4u);
  // Every failure but the dropped reply was a try waited out, and timed so.
  std::uint64_t waited_out = 0;
  for (const auto& [reason, n] : s.redis_errors) waited_out += reason == "dropped_reply" ? 0 : n;
  EXPECT_EQ(Timed(s, metrics::RedisResult::kFailed), waited_out);
  // Two users make 2 ZADDs and 2 EXPIREs, hence 4 for each message, and 7 + 3 + 4 + 4 = 18 in all.
  // The failed tries in between are counted under kFailed and do not add to this.
  EXPECT_EQ(Timed(s), commands + 3 + 4 + 4) << "each command of the last two messages answered once";
}

TEST_F(RecorderTest, ObservesTheAgeOfEveryMessageItRecords) {
  metrics::Registry counts;
  counts.Enable();
  Recorder recorder(Options{}, &counts);
  // A negative argument gives a time in the future, which stands for a sender whose clock runs
  // ahead.
  const auto ms_ago = [](std::chrono::milliseconds ago) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() - ago).time_since_epoch())
        .count();
  };
  struct Case {
    std::string value;
    std::int64_t timestamp_ms;
    int bucket;  // of kMessageAgeBounds; -1: not observed
  };
  // The ages keep well away from the bounds: 20 s lies 10 seconds from either end of its bucket,
  // so a slow run does not move it to another one.
  const Case cases[] = {
      {R"({"playUsers":"1,2"})", ms_ago(20s), 13},   // (10 s, 30 s]
      {R"({"playUsers":"1,2"})", ms_ago(-60s), 0},   // stamped ahead of our clock: 0
      {R"({"playUsers":"1,2"})", ms_ago(400s), 17},  // beyond the last bound
      {R"({"playUsers":"1,2"})", 0, -1},             // no time on the message
      {"not json", ms_ago(20s), -1},                 // not recorded
  };
  // One slot more than there are bounds, for ages beyond the last bound. The 400-second case lands
  // there, at index 17.
  std::array<std::uint64_t, metrics::kMessageAgeBounds.size() + 1> want{};
  for (const Case& c : cases) {
    ASSERT_TRUE(Send(recorder, c.value, {}, c.timestamp_ms).value) << c.value;
    if (c.bucket >= 0) ++want[static_cast<std::size_t>(c.bucket)];
    // Compared after the messages without an observation as well, where want has not changed, so
    // an age counted by mistake would show.
    EXPECT_EQ(counts.Read().message_age_buckets, want) << c.value << " at " << c.timestamp_ms;
  }
}

// Exit status 0 when Send without any client held waits like in an outage
// and gives the message back on stop.
int SendWithoutClient() {
  std::stop_source stop;
  // Send blocks the calling thread for as long as there is no client, so the stop has to come from
  // another one.
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto [handled, err] = Send(R"({"playUsers":"1,2"})", stop.get_token(), Options{.backoff = {10ms, 10ms}});
  // Joined before any of the returns, because destroying a std::thread that is still joinable ends
  // the process.
  stopper.join();
  if (handled) return 1;
  if (!err.Text().ends_with("fully recorded: redis: no client yet")) return 2;
  return redis::Client() == nullptr ? 0 : 3;
}

TEST(RecorderWithoutClientTest, WaitsAndGivesTheMessageBackOnStop) {
  // In this style the child process runs the test binary anew and only this test in it, so it
  // holds no client that earlier tests installed. For the same reason this is a plain TEST: the
  // fixture's SetUp calls redis::Init.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testsupport::LogCapture log;
  logs::Init("", "", logs::kLevelError - 1, false);
  // std::exit turns the returned number into the child's exit status, so a failure shows which of
  // the checks did not hold.
  EXPECT_EXIT(std::exit(SendWithoutClient()), ::testing::ExitedWithCode(0), "");
}

TEST(EqualFoldKeyTest, Cases) {
  struct Case {
    std::string_view key;
    std::string_view name;
    bool equal;
  };
  // Folding goes beyond ASCII: the Kelvin sign matches k and the long s matches s in either case,
  // while an accented e is a letter of its own. Length and punctuation must agree, so a prefix, a
  // longer key or a hyphen for an underscore does not match.
  const Case cases[] = {
      {"playUsers", "playUsers", true},   {"PLAYUSERS", "playUsers", true},
      {"playusers", "playUsers", true},   {"playUser", "playUsers", false},
      {"playUsersX", "playUsers", false}, {"", "uuid", false},
      {"UUID", "uuid", true},             {"club_friends_id", "club_friends_id", true},
      {"club-friends-id", "club_friends_id", false},
      {"\xE2\x84\xAA", "k", true},        {"\xC5\xBF", "S", true},
      {"\xC5\xBF", "t", false},           {"\xC3\xA9", "e", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldKey(c.key, c.name), c.equal) << c.key << " ~ " << c.name;
}

TEST(DecodeUserInfoTest, FillsEveryFieldAndNamesTheWrongOne) {
  // The keys come in another order than the fields, and one in another letter case, so each value
  // has to be placed by its key.
  auto [info, err] = DecodeUserInfo(R"({"Uuid":"u","club_friends_id":"c","playUsers":"p"})");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(info.PlayUsers, "p");
  EXPECT_EQ(info.UUID, "u");
  EXPECT_EQ(info.ClubFriendsID, "c");

  auto [bad, berr] = DecodeUserInfo(R"({"club_friends_id":12})");
  // The text names the JSON key and not the member ClubFriendsID, together with the type found and
  // the type wanted.
  EXPECT_EQ(berr.Text(), "json: cannot unmarshal number into field UserInfo.club_friends_id of type string");
  // 100000 levels could exhaust the stack of a decoder that recurses without a limit. The limit
  // must still leave room for the 400 levels that the message table accepts under an unknown key.
  auto [deep, derr] = DecodeUserInfo(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_TRUE(derr) << "deep nesting is an error, not a crash";
}

}  // namespace
}  // namespace kafkaplayuser
