/*
 * Sends batches through SendBatch to a live Redis server and checks the commands on the wire, the
 * keys left behind, the log lines and the counts. The fixture shares one server across the suite
 * and resets data, client and log before each test. Wire checks open a monitor before sending and
 * drain it afterwards. Where Redis must fail for a while, the batch runs on a second thread, and
 * the test waits for the recorder to report the outage before it changes anything.
 */
#include "internal/handler/kafkaplayuser/pipeline.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/redis.h"
#include "testing/logs/log_capture.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/suite_redis.h"
#include "testing/wait/eventually.h"

namespace kafkaplayuser {
namespace {

using namespace std::chrono_literals;
using Command = std::vector<std::string>;

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A batch over values, which must outlive it.
std::vector<BatchMessage> Batch(const std::vector<std::string>& values) {
  std::vector<BatchMessage> out;
  for (const auto& v : values) out.push_back({v, 0});
  return out;
}
// Each BatchMessage only views its text in values, so a temporary vector would leave the batch
// with dangling views; deleting this overload makes that a compile error.
std::vector<BatchMessage> Batch(std::vector<std::string>&&) = delete;

// A command as "ZADD key" / "EXPIRE key".
std::vector<std::string> Heads(const std::vector<Command>& seen) {
  std::vector<std::string> out;
  for (const auto& c : seen) {
    if (c[0] == "ZADD" || c[0] == "EXPIRE") out.push_back(c[0] + " " + c[1]);
  }
  return out;
}

// A test may stop the server, fill it or point the client elsewhere, and SetUp undoes that. Key
// permissions are not reset there: a test that narrows them has to widen them again.
class PipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_.Start(); }
  static void TearDownTestSuite() { server_.Stop(); }

  void SetUp() override {
    ASSERT_TRUE(server_.Started());
    if (!server_->Running()) {
      // The outage test leaves the server stopped, and tests may run in any order.
      ASSERT_FALSE(server_->Restart());
    }
    // Points the client back at this server, since a test may have left it on another one.
    ASSERT_FALSE(redis::Init(server_->Address(), "", 0, 0, 0));
    ASSERT_FALSE(server_->Command({"FLUSHALL"}).err);
    log_.Clear();
    // At info level the debug echo of each message stays out of the log, so tests can demand an
    // exact number of lines.
    logs::Init("", "pipeline", logs::kLevelInfo, false);
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& l : log_.Parsed()) out.push_back(l.level + " " + l.message);
    return out;
  }

  static testsupport::RedisReply Do(const std::vector<std::string>& args) {
    auto [reply, err] = server_->Command(args);
    EXPECT_FALSE(err) << args[0] << ": " << err.Text();
    return reply;
  }

  // Every key with its members (scores apart) and whether it has a TTL;
  // strings as their value.
  struct KeyState {
    std::string type;
    std::set<std::string> members;
    std::vector<long long> scores;
    bool ttl = false;
    // Scores are left out: the two modes run one after the other and may fall into different
    // seconds. The test checks them against the clock instead.
    bool operator==(const KeyState& o) const { return type == o.type && members == o.members && ttl == o.ttl; }
    friend void PrintTo(const KeyState& s, std::ostream* os) {
      *os << s.type << ::testing::PrintToString(s.members) << (s.ttl ? " ttl" : " no ttl");
    }
  };
  static std::map<std::string, KeyState> State() {
    std::map<std::string, KeyState> out;
    for (const auto& k : Do({"KEYS", "*"}).elements) {
      KeyState s;
      s.type = Do({"TYPE", k.str}).str;
      s.ttl = Do({"TTL", k.str}).integer > 0;
      if (s.type == "zset") {
        const auto all = Do({"ZRANGE", k.str, "0", "-1", "WITHSCORES"}).elements;
        for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
          s.members.insert(all[i].str);
          s.scores.push_back(std::stoll(all[i + 1].str));
        }
      } else {
        s.members.insert(Do({"GET", k.str}).str);
      }
      out.emplace(k.str, std::move(s));
    }
    return out;
  }

  static inline testsupport::SuiteRedis server_;
  testsupport::LogCapture log_;
};

// The same streams through both modes leave the same keys, members and
// TTLs, and every key sees its ZADDs in the same order.
TEST_F(PipelineTest, BothModesWriteTheSameAndInTheSameOrderPerKey) {
  struct Case {
    std::string name;
    std::vector<std::string> messages;
  };
  // In the first case ",,1001,1002," is trimmed to two users, while "1001,,1002" keeps its inner
  // empty entry and so also writes the key "playUser_". "7,7,8" sends the ZADD of playUser_7
  // twice; "9,9" has no other user, so no ZADD goes out and no key appears.
  const Case cases[] = {
      {"edge cases of the list",
       {R"({"playUsers":",,1001,1002,"})", R"({"playUsers":"1001,,1002"})", R"({"playUsers":"1001"})",
        R"({"playUsers":"7,7,8"})", R"({"playUsers":"9,9"})"}},
      {"the same users in several messages",
       {R"({"playUsers":"1,2,3"})", R"({"playUsers":"3,1"})", R"({"playUsers":"2"})", R"({"playUsers":"1,2,3,4"})"}},
      {"refused input in between",
       {R"({"playUsers":"1,2"})", "not json", R"({"playUsers":",,"})", R"({"playUsers":"2,3"})"}},
      {"a key of another type", {R"({"playUsers":"1,foreign"})", R"({"playUsers":"2,1"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, KeyState> state[2];
    std::map<std::string, std::vector<Command>> zadds[2];
    long long before[2], after[2];
    for (int mode = 0; mode < 2; ++mode) {
      ASSERT_FALSE(server_->Command({"FLUSHALL"}).err);
      ASSERT_FALSE(server_->Command({"SET", "playUser_foreign", "theirs"}).err);
      auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
      ASSERT_FALSE(merr) << merr.Text();
      before[mode] = Now();
      if (mode == 0) {
        for (const auto& m : c.messages) ASSERT_TRUE(Send(m).value);
      } else {
        Recorder recorder;
        const auto batch = Batch(c.messages);
        auto [handled, err] = SendBatch(recorder, batch);
        ASSERT_TRUE(handled);
        ASSERT_FALSE(err) << err.Text();
      }
      after[mode] = Now();
      auto [seen, derr] = monitor->Drain();
      ASSERT_FALSE(derr) << derr.Text();
      // Taken by copy because the scores are overwritten: ZADD key 1700000000 2 becomes ZADD key T
      // 2, equal in both modes whatever second they ran in.
      for (auto cmd : seen) {
        if (cmd[0] != "ZADD") continue;
        for (std::size_t i = 2; i < cmd.size(); i += 2) cmd[i] = "T";
        zadds[mode][cmd[1]].push_back(cmd);
      }
      state[mode] = State();
    }
    EXPECT_EQ(state[1], state[0]);
    EXPECT_EQ(zadds[1], zadds[0]);
    for (const auto& [key, s] : state[1]) {
      if (key == "playUser_foreign") {
        EXPECT_EQ(s.type, "string");
        EXPECT_FALSE(s.ttl) << "the foreign key keeps living as it did";
        continue;
      }
      EXPECT_TRUE(s.ttl) << key;
      for (long long score : s.scores) {
        EXPECT_GE(score, before[1]) << key;
        EXPECT_LE(score, after[1]) << key;
      }
    }
  }
}

// On the wire: every ZADD of the batch, then one EXPIRE per key in the
// order the keys were first named; a dropped ZADD leaves its key without,
// also where a later message names its user alone.
TEST_F(PipelineTest, ZaddsFirstThenOneExpirePerKey) {
  ASSERT_FALSE(server_->Command({"SET", "playUser_x", "theirs"}).err);
  auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
  ASSERT_FALSE(merr) << merr.Text();
  metrics::Registry counts;
  counts.Enable();
  counts.SetPipelined();
  Recorder recorder({}, &counts);
  // By message: "a,b" gives two ZADDs, "c" none, "b,x" one for b and one for x that is dropped as
  // WRONGTYPE, "x" none, and "{" is refused before anything is sent.
  const std::vector<std::string> values = {R"({"playUsers":"a,b"})", R"({"playUsers":"c"})",
                                           R"({"playUsers":"b,x"})", R"({"playUsers":"x"})", "{"};
  const auto batch = Batch(values);
  auto [handled, err] = SendBatch(recorder, batch);
  ASSERT_TRUE(handled);
  ASSERT_FALSE(err) << err.Text();

  auto [seen, derr] = monitor->Drain();
  ASSERT_FALSE(derr) << derr.Text();
  EXPECT_EQ(Heads(seen), (std::vector<std::string>{"ZADD playUser_a", "ZADD playUser_b", "ZADD playUser_b",
                                                    "ZADD playUser_x", "EXPIRE playUser_a", "EXPIRE playUser_b",
                                                    "EXPIRE playUser_c"}));
  // All messages are checked before the first round trip, so the bad JSON line precedes the one of
  // the dropped ZADD, although "{" comes last in the batch.
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERR KafkaWrite playuser json data:{ err:")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ERR playuser redis ZADD playUser_x err:WRONGTYPE ")) << lines[1];
  EXPECT_EQ(Do({"TTL", "playUser_x"}).integer, -1);

  const metrics::Snapshot s = counts.Read();
  using R = metrics::MessageResult;
  // Recorded are "a,b", "c" and the lone "x", which sends nothing but had no command of its own
  // dropped. "b,x" lost its ZADD for x and is partial.
  EXPECT_EQ(s.messages[static_cast<int>(R::kRecorded)], 3u);
  EXPECT_EQ(s.messages[static_cast<int>(R::kPartial)], 1u);
  EXPECT_EQ(s.messages[static_cast<int>(R::kBadJSON)], 1u);
  ASSERT_TRUE(s.pipeline);
  // Four ZADDs go in one trip and three EXPIREs in the other; the dropped ZADD is not sent again.
  // The batch size includes the refused "{".
  EXPECT_EQ(s.pipeline->round_trips, 2u);
  EXPECT_EQ(s.pipeline->batch_messages, 5u);
  EXPECT_EQ(s.pipeline->batch_buckets[3], 1u) << "one batch in the bucket up to 8";
}

// A batch of refused input alone sends nothing at all.
TEST_F(PipelineTest, NothingToSendIsNoRoundTrip) {
  metrics::Registry counts;
  counts.Enable();
  counts.SetPipelined();
  Recorder recorder({}, &counts);
  const std::vector<std::string> values = {"[]", R"({"playUsers":""})"};
  const auto batch = Batch(values);
  // No message is admitted, so both command lists are empty and the round-trip loop ends before it
  // takes a client; the batch still counts as handled.
  ASSERT_TRUE(SendBatch(recorder, batch).value);
  EXPECT_EQ(counts.Read().pipeline->round_trips, 0u);
  EXPECT_EQ(Do({"DBSIZE"}).integer, 0);
}

// A refusal in the middle of a round trip: the commands from the refused
// one on go again, the later accepted ones too, so the last score of a key
// is its last message's.
TEST_F(PipelineTest, RefusalMidTripResendsFromTheFirstCommandNotAccepted) {
  // The default user may now touch only keys starting with playUser_a, so a ZADD to playUser_b1
  // gets NOPERM while its neighbours are accepted.
  ASSERT_FALSE(server_->Command({"ACL", "SETUSER", "default", "resetkeys", "~playUser_a*"}).err);
  auto [monitor, merr] = testsupport::RedisMonitor::Open(*server_);
  ASSERT_FALSE(merr) << merr.Text();
  Recorder recorder(Options{.backoff = {10ms, 20ms}});
  // The ZADDs go to a1, a2, b1, a1 in that order: the first trip stops at index 2, b1, and each
  // later one sends b1 and a1.
  const std::vector<std::string> values = {R"({"playUsers":"a1,a2"})", R"({"playUsers":"b1,a1"})"};
  const auto batch = Batch(values);
  auto result = std::async(std::launch::async, [&] { return SendBatch(recorder, batch); });
  // The permission is widened only once the refusal was noted; any earlier, the first trip might
  // pass whole and nothing would be sent again.
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder.Outage().reason == "noperm"; }, 30s));
  ASSERT_FALSE(server_->Command({"ACL", "SETUSER", "default", "allkeys"}).err);
  auto [handled, err] = result.get();
  ASSERT_TRUE(handled);
  ASSERT_FALSE(err) << err.Text();

  auto [seen, derr] = monitor->Drain();
  ASSERT_FALSE(derr) << derr.Text();
  const auto heads = Heads(seen);
  // MONITOR leaves out the refused ZADDs of b1: the first trip shows its
  // other ZADDs, each failed one after it a1's ZADD, which follows b1's, and
  // the last one b1's and a1's again before the EXPIREs.
  ASSERT_GE(heads.size(), 8u) << ::testing::PrintToString(heads);
  EXPECT_EQ(std::vector<std::string>(heads.begin(), heads.begin() + 3),
            (std::vector<std::string>{"ZADD playUser_a1", "ZADD playUser_a2", "ZADD playUser_a1"}));
  // How many tries fail depends on timing, so this middle part may be empty: 3 heads before it and
  // 5 after it make the minimum of 8.
  for (auto it = heads.begin() + 3; it != heads.end() - 5; ++it) EXPECT_EQ(*it, "ZADD playUser_a1");
  EXPECT_EQ(std::vector<std::string>(heads.end() - 5, heads.end()),
            (std::vector<std::string>{"ZADD playUser_b1", "ZADD playUser_a1", "EXPIRE playUser_a1",
                                      "EXPIRE playUser_a2", "EXPIRE playUser_b1"}));
  EXPECT_EQ(Do({"ZRANGE", "playUser_a1", "0", "-1"}).elements.size(), 2u);

  const auto lines = Lines();
  // Repeated refusals for one reason log one line. The accepted a1 behind b1 does not end the
  // outage, because replies after the first failure are not looked at.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERR playuser redis noperm, retrying ZADD playUser_b1 err:NOPERM ")) << lines[0];
  EXPECT_EQ(lines[1], "INF playuser redis answers again, ZADD playUser_b1 sent");
}

// An unreachable Redis is waited out with the client in force at each try;
// a stop meanwhile gives the whole batch back.
TEST_F(PipelineTest, OutageIsWaitedOutOnTheClientInForceAndAStopGivesTheBatchBack) {
  auto [other, oerr] = testsupport::RedisServer::Start();
  ASSERT_FALSE(oerr) << oerr.Text();
  ASSERT_FALSE(server_->Stop());
  const std::vector<std::string> values = {R"({"playUsers":"1,2"})", R"({"playUsers":"3"})"};
  const auto batch = Batch(values);
  {
    // Each recorder has its own outage state, so this one and the one below both log the start of
    // an outage.
    Recorder recorder(Options{.backoff = {10ms, 20ms}});
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] { return SendBatch(recorder, batch, stop.get_token()); });
    ASSERT_TRUE(testsupport::Eventually([&] { return recorder.Outage().down; }, 30s));
    stop.request_stop();
    auto [handled, err] = result.get();
    EXPECT_FALSE(handled);
    EXPECT_TRUE(err.Text().starts_with("playuser send stopped before the message was fully recorded: redis "))
        << err.Text();
  }
  Recorder recorder(Options{.backoff = {10ms, 20ms}});
  auto result = std::async(std::launch::async, [&] { return SendBatch(recorder, batch); });
  ASSERT_TRUE(testsupport::Eventually([&] { return recorder.Outage().down; }, 30s));
  // The waiting batch takes the client anew for each round trip, so replacing it here ends the
  // outage although the first server stays down.
  ASSERT_FALSE(redis::Init(other->Address(), "", 0, 0, 0));
  auto [handled, err] = result.get();
  EXPECT_TRUE(handled);
  EXPECT_FALSE(err) << err.Text();
  // User 3 was named alone and gets only an EXPIRE, which creates no key, so there is none to look
  // for.
  for (const char* key : {"playUser_1", "playUser_2"}) {
    auto [ttl, terr] = other->Command({"TTL", key});
    ASSERT_FALSE(terr);
    EXPECT_GT(ttl.integer, 0) << key;
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("ERR playuser redis unreachable, retrying ZADD playUser_1 err:")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ERR playuser redis unreachable, retrying ZADD playUser_1 err:")) << lines[1];
  EXPECT_EQ(lines[2], "INF playuser redis answers again, ZADD playUser_1 sent");
}

}  // namespace
}  // namespace kafkaplayuser
