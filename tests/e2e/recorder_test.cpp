// The recorder's bounds in the worker process: the user limit of a message,
// where it comes from, text that is not clean Unicode, and an interrupt in
// the middle of a message.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/textfmt/textfmt.h"
#include "testing/logs/log_line.h"
#include "testing/stack/stack.h"

namespace e2e {
namespace {

using namespace testsupport;

using namespace std::chrono_literals;

// A message naming n users "<tag>0" ... "<tag><n-1>".
std::string MessageOf(const std::string& tag, int n) {
  std::string users;
  // The comma goes before each name but the first, so MessageOf("b", 3) gives
  // {"playUsers":"b0,b1,b2"}.
  for (int i = 0; i < n; ++i) users += (i == 0 ? "" : ",") + tag + std::to_string(i);
  return R"({"playUsers":")" + users + R"("})";
}

// The one line of out that holds needle; fails unless there is exactly one.
std::string LineWith(const std::string& out, const std::string& needle) {
  // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value. The code
  // therefore runs on after a failed count: no match returns "", several return the line of the
  // first.
  EXPECT_EQ(Count(out, needle), 1u) << out;
  const auto at = out.find(needle);
  if (at == std::string::npos) return "";
  const auto begin = out.rfind('\n', at) + 1;  // npos + 1 == 0
  // On a last line without a newline find gives npos, and substr cuts the huge count down to the
  // end of out.
  return out.substr(begin, out.find('\n', at) - begin);
}

// Each test gets a stack of its own, so key counts start from an empty Redis and can be compared
// exactly.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }

  // Settings are published before the worker starts, and the wait for the rebalance line means a
  // test produces to a worker that has joined its group. The worker is returned even when that
  // wait times out, with the failure recorded.
  std::unique_ptr<testsupport::Process> StartConsuming(std::map<std::string, std::string> env = {}) {
    stack_->Publish({});
    auto worker = stack_->StartWorker(std::move(env));
    EXPECT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
    return worker;
  }

  std::unique_ptr<Stack> stack_;
};

TEST_F(Recorder, MessageOverTheUserLimitIsRefusedAndTheStreamGoesOn) {
  auto worker = StartConsuming();
  const std::string big = MessageOf("b", 5000);
  std::vector<std::string> values = {big};
  // Message 0 names n0-0 and n0-1, message 1 names n1-0 and n1-1: no user comes twice.
  for (int i = 0; i < 100; ++i) values.push_back(MessageOf(textfmt::Sprintf("n%d-", i), 2));
  ASSERT_FALSE(stack_->Produce(values));

  // 100 messages of two users make 200 keys, one per user. Equality also shows that the message of
  // 5000 users added none.
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 200; }, 30s))
      << "keys: " << stack_->DBSize() << "\n" << worker->Stdout().substr(0, 2000);
  // Redis answers TTL with -2 for a key that does not exist, and with -1 for one without a time to
  // live.
  EXPECT_EQ(stack_->TTL("playUser_b0"), -2) << "the refused message wrote nothing";
  const std::string line = LineWith(worker->Stdout(), " over limit:200");
  const auto logged = ParseLogLine(line);
  ASSERT_TRUE(logged.has_value()) << line;
  EXPECT_EQ(logged->level, "ERR") << line;
  // The log quotes only the first 256 bytes of the message, while the count is that of all its
  // users.
  EXPECT_EQ(logged->message, "playuser send msg:" + big.substr(0, 256) + " users:5000 over limit:200");
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

TEST_F(Recorder, UserLimitComesFromTheEnvironment) {
  auto worker = StartConsuming({{"TABLEMATES_MAX_USERS", "3"}});
  ASSERT_FALSE(stack_->Produce({MessageOf("four", 4), MessageOf("three", 3)}));
  // The limit is inclusive: three users at a limit of 3 are recorded, four are refused whole
  // rather than cut to three.
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() == 3; }, 30s)) << worker->Stdout();
  // A user's set holds the others of the message, here three1 and three2, not the user itself.
  EXPECT_EQ(stack_->Set("playUser_three0").size(), 2u);
  EXPECT_EQ(stack_->TTL("playUser_four0"), -2);
  // Called for its check that the line comes exactly once; the result is not needed.
  LineWith(worker->Stdout(), " users:4 over limit:3");
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

TEST_F(Recorder, BadUserLimitFailsTheStartBeforeAnythingConnects) {
  stack_->Publish({});
  for (const std::string value : {"abc", "0", "-1"}) {
    SCOPED_TRACE(value);
    // Cleared each round, so that the check for no requests below sees only this round's worker.
    stack_->Config().ClearRequests();
    auto worker = stack_->StartWorker({{"TABLEMATES_MAX_USERS", value}});
    ASSERT_EQ(worker->Wait(30s), 1) << worker->Stdout();
    const std::string out = worker->Stdout();
    const std::string line = LineWith(out, "server start failed: ");
    EXPECT_TRUE(line.ends_with("server start failed: TABLEMATES_MAX_USERS=\"" + value +
                               "\" is not a positive integer"))
        << line;
    EXPECT_TRUE(out.starts_with("Version: ")) << out;
    EXPECT_TRUE(stack_->Config().Requests().empty()) << "the configuration service was asked";
    EXPECT_EQ(out.find("db close"), std::string::npos) << out;
  }
}

TEST_F(Recorder, TextThatIsNotCleanUnicodeIsRecordedWithReplacementCharacters) {
  auto worker = StartConsuming();
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  ASSERT_FALSE(stack_->Produce({
      R"({"playUsers":"E\u00e9,\ud800Z"})",
      "{\"playUsers\":\"x\xFF,y\"}",
  }));
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() == 4; }, 30s)) << worker->Stdout();
  const auto members_of = [&](const std::string& key) {
    std::vector<std::string> members;
    for (const auto& [member, score] : stack_->Set(key)) members.push_back(member);
    return members;
  };
  EXPECT_EQ(members_of("playUser_E\xC3\xA9"), std::vector<std::string>{R + "Z"});
  EXPECT_EQ(members_of("playUser_" + R + "Z"), std::vector<std::string>{"E\xC3\xA9"});
  EXPECT_EQ(members_of("playUser_x" + R), std::vector<std::string>{"y"});
  EXPECT_EQ(members_of("playUser_y"), std::vector<std::string>{"x" + R});
  // The bad text is replaced, not refused: neither message is logged as a JSON failure.
  EXPECT_EQ(Count(worker->Stdout(), "KafkaWrite playuser json data:"), 0u) << worker->Stdout();
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

TEST_F(Recorder, InterruptInTheMiddleOfAMessageStopsAtOnce) {
  auto worker = StartConsuming();
  testsupport::RedisServer& redis = stack_->Redis();
  // While writes are paused the message's first ZADD waits on the server;
  // the interrupt comes meanwhile.
  ASSERT_FALSE(redis.Command({"CLIENT", "PAUSE", "10000", "WRITE"}).err);
  // 150 users stay under the default limit of 200, so the message is accepted and has many
  // commands left to send when the interrupt comes.
  ASSERT_FALSE(stack_->Produce({MessageOf("s", 150)}));
  ASSERT_TRUE(Eventually([&] {
    // The \r\n keeps the count 1 from matching 10 or more. INFO is no write, so the pause does not
    // hold it up.
    return redis.Command({"INFO", "clients"}).value.str.find("blocked_clients:1\r\n") != std::string::npos;
  }, 30s)) << worker->Stdout();
  worker->Signal(SIGINT);
  // The pause may end only after the worker has taken the signal; otherwise it could send further
  // commands first and leave more than one key.
  ASSERT_TRUE(worker->WaitForStderr("To send cancel signal", 10s)) << worker->Stderr();
  ASSERT_FALSE(redis.Command({"CLIENT", "UNPAUSE"}).err);
  EXPECT_EQ(worker->Wait(30s), 0) << worker->Stdout();
  EXPECT_EQ(stack_->DBSize(), 1) << "no command after the one under way";
  EXPECT_NE(worker->Stdout().find("playuser send stopped"), std::string::npos) << worker->Stdout();
}

}  // namespace
}  // namespace e2e
