/*
 * Exercises the client against a real Redis server and against scripted peers that stay silent,
 * hang up or answer with fixed bytes. The fixture starts one server for its suite and empties it
 * before each test, while the error reply test starts its own because its cases change the
 * server's settings. Connection reuse is checked from outside, through CLIENT ID, the server's
 * INFO and the client's count of open connections. The last tests need no server: they feed reply
 * texts and errors straight to the functions that classify them.
 */
#include "pkg/redis/pooled_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/redis/hiredis_errors.h"
#include "pkg/redis/reason.h"
#include "pkg/redis/session.h"
#include "pkg/redis/test_peer.h"
#include "testing/net/ports.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/suite_redis.h"
#include "testing/wait/eventually.h"

namespace redis {
namespace {

using errors::Kind;
using testsupport::TestPeer;
using namespace std::chrono_literals;

TEST(SplitAddressTest, Cases) {
  struct Case {
    std::string_view addr;
    std::string host;  // empty: expect kInvalid
    int port;
  };
  // Port 1 is accepted while 0 and 65536 are refused, the values just outside the range of a TCP
  // port. A bare ::1:6379 is refused because its last colon could belong to the address, so IPv6
  // needs brackets. The last entry gives its length, 5, because a plain literal would end at the
  // NUL and test only "a".
  const Case cases[] = {
      {"127.0.0.1:6380", "127.0.0.1", 6380},
      {"redis.example:1", "redis.example", 1},
      {"[::1]:7000", "::1", 7000},
      {":6380", "localhost", 6380},
      {"", "", 0},
      {"127.0.0.1", "", 0},
      {"127.0.0.1:", "", 0},
      {"127.0.0.1:0", "", 0},
      {"127.0.0.1:65536", "", 0},
      {"127.0.0.1:12a", "", 0},
      {"127.0.0.1:-1", "", 0},
      {"::1:6379", "", 0},
      {"[::1", "", 0},
      {"[::1]6379", "", 0},
      {std::string_view("a\0b:1", 5), "", 0},
  };
  for (const auto& c : cases) {
    auto [hp, err] = SplitAddress(c.addr);
    if (c.host.empty()) {
      EXPECT_EQ(err.kind(), Kind::kInvalid) << c.addr;
    } else {
      ASSERT_FALSE(err) << c.addr << ": " << err.Text();
      EXPECT_EQ(hp.host, c.host) << c.addr;
      EXPECT_EQ(hp.port, c.port) << c.addr;
    }
  }
}

// The read time-out is short so that a silent peer fails a test in 300 ms; connecting gets a full
// second, so a slow machine does not turn into a different failure.
Options Fast(std::string addr) {
  Options o;
  o.addr = std::move(addr);
  o.read_timeout = 300ms;
  o.dial_timeout = 1s;
  return o;
}

TEST(PooledClientFailureTest, EachFailureHasItsKindAndLeavesNoConnectionOpen) {
  const testsupport::ClosedPort closed;
  TestPeer silent(TestPeer::Mode::kSilent);
  TestPeer closing(TestPeer::Mode::kCloseAfterRequest);
  TestPeer garbage(TestPeer::Mode::kAnswer, "hello\r\n");
  struct Case {
    std::string name;
    std::string addr;
    Kind kind;
  };
  // Even the address without a port is reported by the command and not by the constructor, which
  // has no way to return an error.
  const Case cases[] = {
      {"refused", closed.Address(), Kind::kUnavailable},
      {"no answer within the read time-out", silent.Address(), Kind::kTimeout},
      {"closed by the server", closing.Address(), Kind::kClosed},
      {"not the Redis protocol", garbage.Address(), Kind::kProtocol},
      {"no port", "127.0.0.1", Kind::kInvalid},
  };
  for (const auto& c : cases) {
    PooledClient client(Fast(c.addr));
    auto [reply, err] = client.Do({"PING"});
    EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.Text();
    // The address must appear in the text whatever the kind of failure, so that a log line tells
    // which server failed.
    EXPECT_NE(err.Text().find(c.addr), std::string::npos) << c.name << ": " << err.Text();
    EXPECT_EQ(client.OpenConnections(), 0) << c.name;
  }
}

class PooledClientTest : public ::testing::Test {
 protected:
  // One server process serves the whole suite, so settings changed by a test would reach the tests
  // after it; only the keys are reset in between.
  static void SetUpTestSuite() { server_.Start(); }
  static void TearDownTestSuite() { server_.Stop(); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without checking again that it started.
    ASSERT_TRUE(server_.Started());
    ASSERT_FALSE(server_->Command({"FLUSHALL"}).err);
  }

  static Options Settings() {
    Options o;
    o.addr = server_->Address();
    o.password = server_->Password();
    return o;
  }
  // A failed command is recorded as a test failure but the function still returns, so callers get
  // the integer of whatever reply came back.
  static long long ServerInt(const std::vector<std::string>& args) {
    auto [reply, err] = server_->Command(args);
    EXPECT_FALSE(err) << err.Text();
    return reply.integer;
  }

  // Kills the client's connections and waits until the server has closed them.
  static void KillClients() {
    // SKIPME spares the connection that sends the KILL. At least one other must have been open, or
    // the test would go on without having broken anything. A fatal failure here leaves only this
    // helper, not the test that called it.
    ASSERT_GE(ServerInt({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}), 1);
    // The single client left in the count is the one asking. Without this wait a test could send
    // its next command before the server has closed the old connection.
    EXPECT_TRUE(testsupport::Eventually([] {
      auto [info, err] = server_->Command({"INFO", "clients"});
      return info.str.find("connected_clients:1\r\n") != std::string::npos;
    })) << "the server keeps the killed connections";
  }

  static inline testsupport::SuiteRedis server_{"pool-pw"};
};

TEST_F(PooledClientTest, ArgumentsAndRepliesAreBinarySafe) {
  PooledClient client(Settings());
  // The length is given because a constructor taking only the pointer would stop at the NUL: 14
  // bytes before it, the NUL, and 7 after it make 22.
  const std::string key("key with space\0and nul", 22);
  // The bytes imitate Redis framing, with line ends and an array header, so a client that scanned
  // for line ends instead of using lengths would cut the value short. The 18 takes in the
  // literal's closing NUL, so the value also ends in a zero byte.
  const std::string value("\r\n*3\r\n\0\xff \"quoted\"", 18);
  ASSERT_FALSE(client.Do({"SET", key, value}).err);
  auto [got, err] = client.Do({"GET", key});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(got.type, Reply::Type::kString);
  EXPECT_EQ(got.str, value);

  // A key that does not exist is a successful reply of type nil, which callers must tell apart
  // from an error and from an empty string.
  auto [missing, merr] = client.Do({"GET", "missing"});
  ASSERT_FALSE(merr);
  EXPECT_EQ(missing.type, Reply::Type::kNil);
  // RPUSH answers with the new length of the list, 2 here, as the fixture has emptied the server
  // and the key starts out missing.
  auto [count, cerr] = client.Do({"RPUSH", "list", "a", std::string_view("b\0c", 3)});
  ASSERT_FALSE(cerr);
  EXPECT_EQ(count.type, Reply::Type::kInteger);
  EXPECT_EQ(count.integer, 2);
  auto [list, lerr] = client.Do({"LRANGE", "list", "0", "-1"});
  ASSERT_FALSE(lerr);
  ASSERT_EQ(list.type, Reply::Type::kArray);
  ASSERT_EQ(list.elements.size(), 2u);
  EXPECT_EQ(list.elements[1].str, std::string("b\0c", 3));
}

TEST_F(PooledClientTest, ErrorReplyKeepsTheConnection) {
  PooledClient client(Settings());
  ASSERT_FALSE(client.Do({"SET", "text", "abc"}).err);
  // The server gives every connection its own id, so equal ids before and after the error prove
  // that the same connection was used.
  auto [before, berr] = client.Do({"CLIENT", "ID"});
  ASSERT_FALSE(berr);

  // INCR fails because "abc" is not an integer. The reply was read in full, so the stream is still
  // in step and the connection can go back to the pool.
  auto [reply, err] = client.Do({"INCR", "text"});
  EXPECT_EQ(err.kind(), Kind::kReply);
  EXPECT_TRUE(err.Text().starts_with("ERR ")) << err.Text();
  EXPECT_FALSE(err.Retryable());

  auto [after, aerr] = client.Do({"CLIENT", "ID"});
  ASSERT_FALSE(aerr);
  EXPECT_EQ(after.integer, before.integer) << "an error reply must not cost the connection";
  EXPECT_EQ(client.OpenConnections(), 1);
}

using Commands = std::vector<std::vector<std::string_view>>;

// The spans point into commands and copy nothing, so the argument must outlive the result; passing
// a temporary here would leave them dangling.
std::vector<std::span<const std::string_view>> Spans(const Commands& commands) {
  std::vector<std::span<const std::string_view>> out;
  for (const auto& c : commands) out.emplace_back(c);
  return out;
}

// Every reply in order, an error reply between good ones leaving the rest
// answered on the same connection.
TEST_F(PooledClientTest, SendManyReadsEveryReplyInOrder) {
  PooledClient client(Settings());
  ASSERT_FALSE(client.Do({"SET", "text", "abc"}).err);
  // The second command hits a string where a sorted set is needed, the third a text that is no
  // number, and the fourth a subcommand that does not exist. The fifth must still take effect
  // after three errors in a row.
  const Commands commands = {{"ZADD", "z", "1", "a"}, {"ZADD", "text", "1", "a"}, {"INCR", "text"},
                             {"DEBUG", "nosuchsubcommand"}, {"EXPIRE", "z", "100"}};
  std::vector<errors::Error> replies;
  auto [answered, err] = client.SendMany(Spans(commands), replies);
  ASSERT_FALSE(err) << err.Text();
  // Error replies count as answered, so all five are counted and err stays empty; what went wrong
  // with each command is found only in replies.
  EXPECT_EQ(answered, commands.size());
  ASSERT_EQ(replies.size(), commands.size());
  EXPECT_FALSE(replies[0]);
  EXPECT_EQ(replies[1].kind(), Kind::kReply) << "WRONGTYPE";
  EXPECT_TRUE(replies[1].Text().starts_with("WRONGTYPE")) << replies[1].Text();
  EXPECT_EQ(replies[2].kind(), Kind::kReply) << replies[2].Text();
  EXPECT_EQ(replies[3].kind(), Kind::kNotReady) << replies[3].Text();
  EXPECT_FALSE(replies[4]);
  // TTL gives -1 for a key without expiry and -2 for a missing key, so a positive value shows that
  // both the first and the last command took effect.
  EXPECT_GT(ServerInt({"TTL", "z"}), 0);
  EXPECT_EQ(client.OpenConnections(), 1);
}

// A stream that breaks after some replies: those are kept, the rest are
// not answered, and the connection is not used again.
TEST(PooledClientFailureTest, SendManyStopsAtABrokenStream) {
  // The first two replies are well formed, while "hello" starts with a byte that is no reply type.
  // Of the four commands, two are therefore answered and the reader cannot tell where a later
  // reply would begin.
  TestPeer peer(TestPeer::Mode::kAnswer, "+OK\r\n:1\r\nhello\r\n");
  Options options;
  options.addr = peer.Address();
  // The wait is long so that a client which missed the bad bytes and kept waiting would not pass
  // as a quick failure.
  options.read_timeout = 10s;
  PooledClient client(options);
  const Commands commands = {{"SET", "a", "1"}, {"INCR", "b"}, {"GET", "a"}, {"GET", "b"}};
  std::vector<errors::Error> replies;
  auto [answered, err] = client.SendMany(Spans(commands), replies);
  EXPECT_EQ(answered, 2u);
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_EQ(err.kind(), Kind::kProtocol) << err.Text();
  EXPECT_EQ(client.OpenConnections(), 0) << "a broken connection goes";
}

TEST_F(PooledClientTest, TimedOutConnectionIsNotReused) {
  Options o = Settings();
  // The client gives up at 300 ms, well before the 1 s after which BLPOP answers, so the reply is
  // still on its way when the next command is sent.
  o.read_timeout = 300ms;
  PooledClient client(o);
  // BLPOP answers (nil) only after 1 s: a reused connection would hand that
  // late reply to the next command.
  auto [reply, err] = client.Do({"BLPOP", "queue", "1"});
  ASSERT_EQ(err.kind(), Kind::kTimeout) << err.Text();
  EXPECT_TRUE(err.Retryable());
  EXPECT_EQ(client.OpenConnections(), 0);

  // The echoed word ties the answer to this very command; a late reply to BLPOP would be nil and
  // leave the string empty.
  auto [echo, eerr] = client.Do({"ECHO", "fresh"});
  ASSERT_FALSE(eerr) << eerr.Text();
  EXPECT_EQ(echo.str, "fresh");
}

TEST_F(PooledClientTest, IdleConnectionClosedByTheServerIsReplacedOnFetch) {
  PooledClient client(Settings());
  // The first PING opens the connection and leaves it idle in the pool, which gives KillClients
  // something to close.
  ASSERT_FALSE(client.Ping());
  KillClients();
  auto [pong, err] = client.Do({"PING"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(pong.str, "PONG");
  // The dead connection must leave the count when its replacement comes in, or the pool would
  // slowly fill up with places nobody can use.
  EXPECT_EQ(client.OpenConnections(), 1);
}

TEST_F(PooledClientTest, SessionKeepsOneConnectionAndGivesItBackAtTheEnd) {
  Options o = Settings();
  o.pool_size = 2;
  o.pool_wait = 200ms;  // a connection a session failed to give back shows as a time-out
  auto client = std::make_shared<PooledClient>(o);
  const auto id = [](Session& s) {
    auto [reply, err] = s.Do({"CLIENT", "ID"});
    EXPECT_FALSE(err) << err.Text();
    return reply.integer;
  };
  {
    Session session(client);
    // The first command makes the session take its connection and keep it, so the command sent
    // past the session below has to open a second one.
    const long long mine = id(session);
    auto [other, err] = client->Do({"CLIENT", "ID"});  // the session's connection is not in the pool
    ASSERT_FALSE(err) << err.Text();
    EXPECT_NE(other.integer, mine);
    EXPECT_EQ(id(session), mine);
  }
  // Each session keeps what it takes, so a and b together need both places of the pool. Had the
  // earlier session kept its own, b would fail after 200 ms.
  Session a(client), b(client);  // both connections are back
  EXPECT_NE(id(a), id(b));
  EXPECT_EQ(client->OpenConnections(), 2);
}

// A connection the server closed between two commands (CLIENT KILL, a
// reset) costs no failure: the command goes again at once on a fresh one.
TEST_F(PooledClientTest, SessionSendsAgainAtOnceOnAFreshConnectionAfterAReset) {
  Options o = Settings();
  o.pool_size = 1;  // the fresh connection takes the place of the one that broke
  auto client = std::make_shared<PooledClient>(o);
  {
    Session session(client);
    auto [first, ferr] = session.Do({"CLIENT", "ID"});
    ASSERT_FALSE(ferr) << ferr.Text();
    // Three rounds show that the resend is not used up: each PING answered on a replacement makes
    // that connection one that has served, so the next kill is again taken for a reset.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      KillClients();  // between two commands of the session
      auto [pong, err] = session.Do({"PING"});
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(pong.str, "PONG");
      EXPECT_EQ(client->OpenConnections(), 1);
    }
    auto [now, nerr] = session.Do({"CLIENT", "ID"});
    ASSERT_FALSE(nerr) << nerr.Text();
    EXPECT_NE(now.integer, first.integer) << "a connection of its own";
  }

  KillClients();  // while idle in the pool: replaced when the next session fetches it
  auto [fresh, err] = Session(client).Do({"PING"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(fresh.str, "PONG");
}

// Only a connection that served is taken for reset: a server that closes
// every connection at the first request fails the command, once.
TEST(PooledClientResetTest, ANewConnectionClosedAtOnceIsAFailure) {
  testsupport::TestPeer peer(testsupport::TestPeer::Mode::kCloseAfterRequest);
  Options o;
  o.addr = peer.Address();
  auto client = std::make_shared<PooledClient>(o);
  Session session(client);
  auto [reply, err] = session.Do({"PING"});
  EXPECT_EQ(err.kind(), Kind::kClosed) << err.Text();
  // The error kind alone would be the same after a resend that also failed; the peer's count shows
  // that there was none.
  EXPECT_EQ(peer.Requests(), 1) << "sent once";
}

TEST_F(PooledClientTest, EveryNewConnectionAuthenticatesAndSelectsTheDatabase) {
  Options o = Settings();
  o.db = 5;
  PooledClient client(o);
  ASSERT_FALSE(client.Do({"SET", "first", "1"}).err);
  // Closing the first connection forces the second SET onto a new one, which has to authenticate
  // and select database 5 again by itself.
  KillClients();
  ASSERT_FALSE(client.Do({"SET", "second", "2"}).err);

  auto [info, err] = server_->Command({"INFO", "keyspace"});
  ASSERT_FALSE(err);
  // Both keys are found in database 5 and none in database 0, where a connection that skipped
  // SELECT would have written.
  EXPECT_NE(info.str.find("db5:keys=2,"), std::string::npos) << info.str;
  EXPECT_EQ(info.str.find("db0:"), std::string::npos) << info.str;
}

TEST_F(PooledClientTest, ManyThreadsShareAtMostPoolSizeConnections) {
  Options o = Settings();
  o.pool_size = 2;
  PooledClient client(o);
  // Eight threads add to the count at once, so it has to be atomic.
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (client.Do({"INCR", "counter"}).err) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto [count, err] = server_->Command({"GET", "counter"});
  ASSERT_FALSE(err);
  // INCR is atomic on the server, so 8 threads of 100 calls give exactly 800; a lost command would
  // lower the total and one sent twice would raise it.
  EXPECT_EQ(count.str, "800");
  EXPECT_LE(client.OpenConnections(), 2);
}

TEST_F(PooledClientTest, WaitForAFreeConnectionIsBounded) {
  Options o = Settings();
  o.pool_size = 1;
  o.pool_wait = 200ms;
  PooledClient client(o);
  std::thread blocker([&] { (void)client.Do({"BLPOP", "wake", "5"}); });  // it only holds the connection
  // Wait until the BLPOP holds the one connection, blocked on the server.
  EXPECT_TRUE(testsupport::Eventually([] {
    auto [info, err] = server_->Command({"INFO", "clients"});
    return info.str.find("blocked_clients:1") != std::string::npos;
  })) << "the BLPOP never blocked";
  auto [reply, err] = client.Do({"PING"});
  EXPECT_EQ(err.kind(), Kind::kTimeout) << err.Text();
  // A read time-out has the same kind, so the text is what shows that the time was spent waiting
  // for a connection from the pool.
  EXPECT_NE(err.Text().find("pool timeout"), std::string::npos) << err.Text();
  // The push wakes the BLPOP, so join returns soon instead of after the five seconds.
  ASSERT_FALSE(server_->Command({"RPUSH", "wake", "x"}).err);
  blocker.join();
  EXPECT_FALSE(client.Ping());
}

// Error replies the server gives for real: only those known to be about the
// command or the key are kReply (final); every other one, a refused AUTH or
// SELECT of a new connection included, is kNotReady (retryable). An error
// reply keeps an open connection; a refused set-up leaves none.
TEST(ErrorReplyTest, OnlyCommandFaultsAreFinal) {
  // A server of its own, since the cases change its password, memory limit, client limit and
  // replica role.
  auto [server, serr] = testsupport::RedisServer::Start({.password = "pw", .extra_args = {}, .ready_timeout = 10s});
  ASSERT_FALSE(serr) << serr.Text();
  auto admin = [&](const std::vector<std::string>& args) {
    auto [reply, err] = server->Command(args);
    EXPECT_FALSE(err) << args[0] << ": " << err.Text();
    return reply;
  };
  Options good;
  good.addr = server->Address();
  good.password = "pw";
  Options none = good;
  none.password = "";
  Options wrong = good;
  wrong.password = "not-pw";
  Options missing_db = good;
  missing_db.db = 99;
  // A connection of its own that keeps working while new ones are refused.
  PooledClient kept(good);
  // The PING is needed because creating a client connects nothing; the connection has to exist
  // before a case makes the server refuse new ones.
  ASSERT_FALSE(kept.Ping());
  // Runs on the connection opened above, which stays authenticated when requirepass changes and
  // stays open when maxclients drops to 1.
  auto by_kept = [&](std::vector<std::string_view> args) {
    auto [reply, err] = kept.Do(std::span<const std::string_view>(args));
    EXPECT_FALSE(err) << args[0] << ": " << err.Text();
  };
  // Declared outside the table because one case's setup starts the thread and its undo joins it.
  std::thread script;

  struct Case {
    std::string name;
    const Options* options;
    bool connected;  // the client holds a connection before the setup
    std::function<void()> setup;
    std::vector<std::string_view> command;
    Kind kind;
    std::string reason;
    std::string text;  // how the server's text begins
    std::function<void()> undo;
  };
  const auto nothing = [] {};
  // The cases share one server and run in order. The read-only case undoes nothing on purpose: the
  // next one needs the server to be a replica still, and its undo ends that for both. BUSYKEY is
  // there because it begins with the letters of BUSY yet must not be read as that code.
  const Case cases[] = {
      {"wrong type", &good, true, [&] { admin({"SET", "text", "x"}); }, {"ZADD", "text", "1", "a"}, Kind::kReply,
       "wrongtype", "WRONGTYPE ", nothing},
      {"score not a float", &good, true, nothing, {"ZADD", "z", "1x", "a"}, Kind::kReply, "err",
       "ERR value is not a valid float", nothing},
      {"seconds not an integer", &good, true, nothing, {"EXPIRE", "z", "1.5"}, Kind::kReply, "err",
       "ERR value is not an integer or out of range", nothing},
      {"member missing", &good, true, nothing, {"ZADD", "z", "1"}, Kind::kReply, "err",
       "ERR wrong number of arguments", nothing},
      {"score without its member", &good, true, nothing, {"ZADD", "z", "1", "a", "2"}, Kind::kReply, "err",
       "ERR syntax error", nothing},
      {"unknown command", &good, true, nothing, {"NOSUCHCOMMAND"}, Kind::kNotReady, "err", "ERR unknown command",
       nothing},
      {"code that only starts like one of the server's", &good, true, [&] { admin({"SET", "k", "v"}); },
       {"RESTORE", "k", "0", "bad payload"}, Kind::kNotReady, "other", "BUSYKEY ", nothing},
      {"command not permitted", &good, true, [&] { admin({"ACL", "SETUSER", "default", "-zadd"}); },
       {"ZADD", "z", "1", "a"}, Kind::kNotReady, "noperm", "NOPERM ",
       [&] { admin({"ACL", "SETUSER", "default", "+zadd"}); }},
      {"out of memory", &good, true, [&] { admin({"CONFIG", "SET", "maxmemory", "1"}); }, {"ZADD", "z", "1", "a"},
       Kind::kNotReady, "oom", "OOM ", [&] { admin({"CONFIG", "SET", "maxmemory", "0"}); }},
      {"read-only replica", &good, true, [&] { admin({"REPLICAOF", "127.0.0.1", "1"}); }, {"ZADD", "z", "1", "a"},
       Kind::kNotReady, "readonly", "READONLY ", nothing},
      {"replica without its master", &good, true,
       [&] { admin({"CONFIG", "SET", "replica-serve-stale-data", "no"}); }, {"GET", "a"}, Kind::kNotReady,
       "masterdown", "MASTERDOWN ",
       [&] {
         // Ends the replica role that the case before this one set up, so that later cases find a
         // master again.
         admin({"REPLICAOF", "NO", "ONE"});
         admin({"CONFIG", "SET", "replica-serve-stale-data", "yes"});
       }},
      {"script running",
       &good,
       true,
       [&] {
         // After a script has run for 20 ms the server answers other clients with BUSY instead of
         // making them wait.
         admin({"CONFIG", "SET", "busy-reply-threshold", "20"});
         // The EVAL returns only when the script is killed, so it needs a thread of its own or the
         // setup would never finish.
         script = std::thread([&] { (void)server->Command({"EVAL", "while true do end", "0"}); });  // killed by SCRIPT KILL
         EXPECT_TRUE(testsupport::Eventually([&] {
           auto [reply, err] = server->Command({"GET", "a"});
           return err.Text().starts_with("BUSY");
         })) << "the script does not make the server busy";
       },
       {"GET", "a"}, Kind::kNotReady, "busy", "BUSY ",
       [&] {
         // The kill has to come before the join, because the loop does not end by itself. The
         // server allows it since the script has written nothing.
         admin({"SCRIPT", "KILL"});
         script.join();
       }},
      {"no password", &none, false, nothing, {"PING"}, Kind::kNotReady, "noauth", "NOAUTH ", nothing},
      {"wrong password", &wrong, false, nothing, {"PING"}, Kind::kNotReady, "wrongpass", "WRONGPASS ", nothing},
      {"password the server no longer wants", &good, false,
       [&] {
         by_kept({"CONFIG", "SET", "requirepass", ""});
       },
       {"PING"}, Kind::kNotReady, "err", "ERR AUTH <password> called without any password configured",
       [&] { by_kept({"CONFIG", "SET", "requirepass", "pw"}); }},
      {"too many clients", &good, false, [&] { by_kept({"CONFIG", "SET", "maxclients", "1"}); }, {"PING"},
       Kind::kNotReady, "maxclients", "ERR max number of clients reached",
       [&] { by_kept({"CONFIG", "SET", "maxclients", "10000"}); }},
      {"database the server does not have", &missing_db, false, nothing, {"PING"}, Kind::kNotReady, "err",
       "ERR DB index is out of range", nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PooledClient client(*c.options);
    // With the connection already set up, the error must answer the command itself. The other
    // cases start unconnected so that the refusal can meet the AUTH or SELECT of a new connection.
    if (c.connected) {
      ASSERT_FALSE(client.Ping());
    }
    c.setup();
    auto [reply, err] = client.Do(std::span<const std::string_view>(c.command));
    // The server is put back before the checks; they do not stop the loop when they fail, so the
    // next case runs either way.
    c.undo();
    EXPECT_EQ(err.kind(), c.kind) << err.Text();
    EXPECT_EQ(err.Retryable(), c.kind == Kind::kNotReady);
    EXPECT_EQ(Dropped(err), c.kind == Kind::kReply);
    EXPECT_EQ(ErrorReason(err), c.reason) << err.Text();
    EXPECT_TRUE(err.Text().starts_with(c.text)) << "the server's own text: " << err.Text();
    // With no password and database 0 there is nothing to send before the command, so NOAUTH
    // answers the PING itself and the connection stays: 1. With the wrong password the AUTH is
    // refused and the count is 0.
    const bool has_setup = !c.options->password.empty() || c.options->db != 0;
    EXPECT_EQ(client.OpenConnections(), c.connected || !has_setup ? 1 : 0)
        << "an error reply keeps the connection, a refused set-up leaves none";
  }
}

// The same reply is a command fault for the command itself and a refusal of
// the server when it answers the set-up of a new connection.
TEST(ErrorReplyTest, ReplyToTheSetUpIsNeverACommandFault) {
  // The peer gives the same error whatever it is asked, so only the position of the command that
  // draws it differs: the ZADD for plain, the AUTH with a password, the SELECT with database 3.
  TestPeer peer(TestPeer::Mode::kAnswer, "-ERR syntax error\r\n");
  Options plain = Fast(peer.Address());
  Options with_password = plain;
  with_password.password = "pw";
  Options with_db = plain;
  with_db.db = 3;
  const std::pair<const Options*, Kind> cases[] = {
      {&plain, Kind::kReply}, {&with_password, Kind::kNotReady}, {&with_db, Kind::kNotReady}};
  for (const auto& [options, kind] : cases) {
    PooledClient client(*options);
    auto [reply, err] = client.Do({"ZADD", "k", "1", "a"});
    EXPECT_EQ(err.kind(), kind) << options->password << " " << options->db << ": " << err.Text();
    EXPECT_EQ(err.Text(), "ERR syntax error");
  }
}

// Each reply text: whether the command is dropped (kReply) or waited out
// (kNotReady), and its reason, which is never the reply's own text.
TEST(ReplyErrorTest, ClassifiesEachTextByItsStart) {
  struct Case {
    std::string text;
    Kind kind;
    std::string_view reason;
  };
  // Near misses stand beside the texts they resemble: a code counts only as a whole word, so
  // WRONGTYPEX is "other", and case and a leading space matter. An ERR text that stops short of a
  // known phrase, such as "ERR syntax", stays retryable. The forged line at the end shows that a
  // code further in is ignored.
  const Case cases[] = {
      {"WRONGTYPE Operation against a key holding the wrong kind of value", Kind::kReply, "wrongtype"},
      {"WRONGTYPE", Kind::kReply, "wrongtype"},
      {"WRONGTYPEX other", Kind::kNotReady, "other"},
      {"ERR value is not a valid float", Kind::kReply, "err"},
      {"ERR value is not an integer or out of range", Kind::kReply, "err"},
      {"ERR wrong number of arguments for 'zadd' command", Kind::kReply, "err"},
      {"ERR syntax error", Kind::kReply, "err"},
      {"ERR syntax", Kind::kNotReady, "err"},
      {"err syntax error", Kind::kNotReady, "other"},
      {" ERR syntax error", Kind::kNotReady, "other"},
      {"ERR", Kind::kNotReady, "err"},
      {"ERR unknown command 'ZADD', with args beginning with: ", Kind::kNotReady, "err"},
      {"ERR DB index is out of range", Kind::kNotReady, "err"},
      {"ERR AUTH <password> called without any password configured for the default user", Kind::kNotReady, "err"},
      {"ERR max number of clients reached", Kind::kNotReady, "maxclients"},
      {"ERR max number of clients", Kind::kNotReady, "err"},
      {"NOPERM this user has no permissions to run the 'zadd' command", Kind::kNotReady, "noperm"},
      {"LOADING Redis is loading the dataset in memory", Kind::kNotReady, "loading"},
      {"BUSY Redis is busy running a script.", Kind::kNotReady, "busy"},
      {"BUSYKEY Target key name already exists.", Kind::kNotReady, "other"},
      {"TRYAGAIN Multiple keys request during rehashing of slot", Kind::kNotReady, "tryagain"},
      {"MASTERDOWN Link with MASTER is down", Kind::kNotReady, "masterdown"},
      {"CLUSTERDOWN The cluster is down", Kind::kNotReady, "clusterdown"},
      {"READONLY You can't write against a read only replica.", Kind::kNotReady, "readonly"},
      {"MISCONF Redis is configured to save RDB snapshots", Kind::kNotReady, "misconf"},
      {"OOM command not allowed when used memory > 'maxmemory'.", Kind::kNotReady, "oom"},
      {"NOAUTH Authentication required.", Kind::kNotReady, "noauth"},
      {"WRONGPASS invalid username-password pair", Kind::kNotReady, "wrongpass"},
      {"NOREPLICAS Not enough good replicas to write.", Kind::kNotReady, "noreplicas"},
      {"MOVED 3999 127.0.0.1:6381", Kind::kNotReady, "redirect"},
      {"ASK 3999 127.0.0.1:6381", Kind::kNotReady, "redirect"},
      {"MOVEDX 3999 127.0.0.1:6381", Kind::kNotReady, "other"},
      {"", Kind::kNotReady, "other"},
      {"secret\r\n[ERR] forged", Kind::kNotReady, "other"},
  };
  for (const auto& c : cases) {
    redisReply reply{};
    reply.type = REDIS_REPLY_ERROR;
    // The reply holds a plain pointer to these characters, so a writable copy is made, and it must
    // live until ReplyError has read it.
    std::string text = c.text;
    reply.str = text.data();
    reply.len = text.size();
    const errors::Error err = ReplyError(reply);
    EXPECT_EQ(err.kind(), c.kind) << c.text;
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(Dropped(err), c.kind == Kind::kReply) << c.text;
    EXPECT_EQ(ErrorReason(err), c.reason) << c.text;
    // Each reason has to come from the fixed list, so a server cannot add new values by sending
    // new texts.
    EXPECT_NE(std::find(kReasons.begin(), kReasons.end(), ErrorReason(err)), kReasons.end()) << c.text;
  }
}

// Failures that are not replies are never dropped; each has its reason.
TEST(ErrorReasonTest, EveryFailureButACommandFaultIsWaitedOut) {
  const std::pair<errors::Error, std::string_view> cases[] = {
      {errors::Error(Kind::kUnavailable, "redis 127.0.0.1:1: Connection refused"), "unreachable"},
      {errors::Error(Kind::kTimeout, "redis 127.0.0.1:1: i/o timeout"), "unreachable"},
      {errors::Error(Kind::kClosed, "redis 127.0.0.1:1: Server closed the connection"), "unreachable"},
      {errors::Error(Kind::kTls, "redis 127.0.0.1:1: tls: certificate verify failed: certificate has expired"), "tls"},
      {errors::Error(Kind::kProtocol, "redis 127.0.0.1:1: Protocol error, got \"h\" as reply type byte"), "protocol"},
      {errors::Error(Kind::kFailed, "redis: cannot allocate a connection"), "other"},
      {errors::Error(Kind::kInvalid, "redis: a command needs 1 to INT_MAX arguments"), "other"},
  };
  // The reason follows the kind and not the text: three different kinds share "unreachable", and
  // even kInvalid, which no retry would cure, is not dropped.
  for (const auto& [err, reason] : cases) {
    EXPECT_EQ(ErrorReason(err), reason) << err.Text();
    EXPECT_FALSE(Dropped(err)) << err.Text();
  }
}

}  // namespace
}  // namespace redis
