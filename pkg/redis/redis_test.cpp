#include "pkg/redis/redis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkg/redis/test_peer.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/suite_redis.h"

namespace redis {
namespace {

using errors::Kind;
using testpeer::TestPeer;
using namespace std::chrono_literals;

// Exit status 0 when the holder is empty before the first Init and after a
// failed one, and holds a client once an Init succeeded.
int FirstInits() {
  if (Client() != nullptr) return 1;
  if (Init("127.0.0.1:1", "", 0, 0, 0).kind() != Kind::kUnavailable || Client() != nullptr) return 2;
  auto [server, err] = testsupport::RedisServer::Start();
  if (err || Init(server->Address(), "", 0, 0, 0) || Client() == nullptr) return 3;
  return 0;
}

TEST(FreshHolderTest, NoClientBeforeTheFirstInitSucceeds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a fresh process, where the holder has never been initialised.
  EXPECT_EXIT(std::exit(FirstInits()), ::testing::ExitedWithCode(0), "");
}

class HolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.Start();
    guarded_.Start();
  }
  static void TearDownTestSuite() {
    server_.Stop();
    guarded_.Stop();
  }
  void SetUp() override { ASSERT_TRUE(server_.Started() && guarded_.Started()); }

  // Makes the plain server's client current and returns it.
  static std::shared_ptr<PooledClient> Baseline() {
    EXPECT_FALSE(Init(server_->Address(), "", 0, 0, 0));
    auto client = Client();
    EXPECT_NE(client, nullptr);
    return client;
  }

  static inline testsupport::SuiteRedis server_;
  static inline testsupport::SuiteRedis guarded_{"right"};
};

TEST_F(HolderTest, FailedInitKeepsThePreviousClient) {
  TestPeer refusing_auth(TestPeer::Mode::kAnswer, "-ERR something odd\r\n");
  struct Case {
    std::string name;
    std::string addr;
    std::string password;
    std::int64_t db;
    Kind kind;
    std::string text;  // part of the error text
  };
  const Case cases[] = {
      {"unreachable", "127.0.0.1:1", "", 0, Kind::kUnavailable, "127.0.0.1:1"},
      {"wrong password", guarded_->Address(), "wrong", 0, Kind::kNotReady, "WRONGPASS"},
      {"no password", guarded_->Address(), "", 0, Kind::kNotReady, "NOAUTH"},
      {"password the server does not want", server_->Address(), "extra", 0, Kind::kNotReady, "AUTH"},
      {"bad database number", server_->Address(), "", 99, Kind::kNotReady, "DB index is out of range"},
      {"error reply to PING", refusing_auth.Address(), "", 0, Kind::kNotReady, "ERR something odd"},
      {"bad address", "no-port", "", 0, Kind::kInvalid, "missing port"},
  };
  for (const auto& c : cases) {
    auto before = Baseline();
    auto err = Init(c.addr, c.password, c.db, 0, 1);
    EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.Text();
    EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
    EXPECT_EQ(Client(), before) << c.name;
  }
}

TEST_F(HolderTest, InitAppliesTheSettings) {
  ASSERT_FALSE(Init(guarded_->Address(), "right", 3, 4, 2));
  auto client = Client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->options().addr, guarded_->Address());
  EXPECT_EQ(client->options().db, 3);
  EXPECT_EQ(client->options().pool_size, 4);
  EXPECT_EQ(client->options().read_timeout, 2s);
  ASSERT_FALSE(client->Do({"SET", "in-db-3", "x"}).second);
  auto [info, err] = guarded_->Command({"INFO", "keyspace"});
  ASSERT_FALSE(err);
  EXPECT_NE(info.str.find("db3:keys=1,"), std::string::npos) << info.str;

  ASSERT_FALSE(Init(server_->Address(), "", 0, 0, 0));
  EXPECT_EQ(Client()->options().pool_size, kDefaultPoolSize);
  EXPECT_EQ(Client()->options().read_timeout, kDefaultReadTimeout);
  EXPECT_EQ(Client()->options().dial_timeout, kDefaultDialTimeout);
}

TEST_F(HolderTest, PoolTimeoutBoundsThePing) {
  auto before = Baseline();
  TestPeer silent(TestPeer::Mode::kSilent);
  auto start = std::chrono::steady_clock::now();
  auto err = Init(silent.Address(), "", 0, 0, 2);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.kind(), Kind::kTimeout) << err.Text();
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(Client(), before);
}

TEST_F(HolderTest, ClientWaitsWhileInitWaitsForItsPing) {
  struct Case {
    std::string answer;
    bool becomes_current;
  };
  for (const Case& c : {Case{"+PONG\r\n", true}, Case{"-ERR not now\r\n", false}}) {
    auto before = Baseline();
    TestPeer peer(TestPeer::Mode::kAnswerOnRelease, c.answer);
    errors::Error init_err;
    std::thread init([&] { init_err = Init(peer.Address(), "", 0, 0, 5); });
    peer.WaitForRequest();

    std::atomic<bool> returned = false;
    std::shared_ptr<PooledClient> seen;
    std::thread reader([&] {
      seen = Client();
      returned = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned) << "Client must wait for the PING under way";
    peer.Release();
    init.join();
    reader.join();
    EXPECT_EQ(static_cast<bool>(init_err), !c.becomes_current) << c.answer << init_err.Text();
    ASSERT_NE(seen, nullptr);
    if (c.becomes_current) {
      EXPECT_NE(seen, before) << c.answer;
      EXPECT_EQ(seen->options().addr, peer.Address());
    } else {
      EXPECT_EQ(seen, before) << c.answer;
    }
    Baseline();  // drop the peer's client before the peer goes
  }
}

TEST_F(HolderTest, ReplacedClientFinishesItsCommandAndIsReleasedByItsLastHolder) {
  auto old = Baseline();
  std::weak_ptr<PooledClient> watch = old;
  std::pair<Reply, errors::Error> result;
  std::thread command([&, client = old] { result = client->Do({"BLPOP", "handoff", "5"}); });
  for (int i = 0; i < 500; ++i) {
    auto [info, err] = server_->Command({"INFO", "clients"});
    if (info.str.find("blocked_clients:1") != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }

  ASSERT_FALSE(Init(guarded_->Address(), "right", 0, 0, 0));
  EXPECT_NE(Client(), old);
  ASSERT_FALSE(server_->Command({"RPUSH", "handoff", "done"}).second);
  command.join();
  ASSERT_FALSE(result.second) << result.second.Text();
  ASSERT_EQ(result.first.elements.size(), 2u);
  EXPECT_EQ(result.first.elements[1].str, "done");

  EXPECT_FALSE(watch.expired()) << "still held here";
  old.reset();
  EXPECT_TRUE(watch.expired()) << "the holder must not keep a replaced client";
}

TEST_F(HolderTest, ConcurrentUseDuringReplacement) {
  Baseline();
  std::atomic<bool> stop = false;
  std::atomic<int> failures = 0;
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      while (!stop) {
        if (auto client = Client(); client == nullptr || client->Ping()) ++failures;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(Init(i % 2 == 0 ? guarded_->Address() : server_->Address(), i % 2 == 0 ? "right" : "", 0, 2, 0));
  }
  stop = true;
  for (auto& t : users) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace redis
