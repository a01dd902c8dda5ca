/*
 * Tests the server fixture and the MONITOR reader against a real redis-server, and the line parser
 * on fixed text. Command logs in when a password is set, while RawPing never does and so shows
 * what an outside client sees. Inner blocks end the life of a server or of an environment override
 * before the lines after them run.
 */
#include "testing/redis/redis_server.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/handles/handle.h"

namespace testsupport {
namespace {

TEST(RedisServerTest, AnswersAndComesBackOnTheSamePortAfterStop) {
  auto [server, err] = RedisServer::Start();
  ASSERT_FALSE(err) << err.Text();
  // 6379 is Redis's default port, where a developer's own server may be listening.
  EXPECT_NE(server->Port(), 6379);
  ASSERT_FALSE(server->Command({"SET", "k", "v"}).err);

  const int port = server->Port();
  ASSERT_FALSE(server->Stop());
  EXPECT_FALSE(server->Running());
  // Command connects anew, so a stopped server shows up as a connection error.
  auto [reply, down] = server->Command({"PING"});
  EXPECT_TRUE(down);

  ASSERT_FALSE(server->Restart()) << "restart";
  EXPECT_EQ(server->Port(), port);
  // A missing key is a kNil value, not an error, so the type is what shows that the data is gone.
  auto [get, gerr] = server->Command({"GET", "k"});
  ASSERT_FALSE(gerr) << gerr.Text();
  EXPECT_EQ(get.type, RedisReply::Type::kNil) << "no persistence across restarts";
}

// A raw connection without AUTH: the reply to PING, or the connection error.
std::string RawPing(int port) {
  const handles::Handle<redisContext, redisFree> c(redisConnectWithTimeout("127.0.0.1", port, timeval{1, 0}));
  // hiredis returns null when it cannot allocate and a context with err set when it cannot
  // connect; both read the same here.
  if (c == nullptr || c->err != 0) return "connect failed";
  auto* reply = static_cast<redisReply*>(redisCommand(c.get(), "PING"));
  if (reply == nullptr) return "no reply";
  // Error replies carry their text in str as well, so a NOAUTH refusal comes back as plain text.
  // It is copied before the reply is freed.
  std::string text(reply->str, reply->len);
  freeReplyObject(reply);
  return text;
}

TEST(RedisServerTest, RequirePassRefusesClientsWithoutIt) {
  RedisServerOptions options;
  options.password = "s3cret";
  auto [server, err] = RedisServer::Start(options);
  ASSERT_FALSE(err) << err.Text();
  auto [pong, perr] = server->Command({"PING"});
  ASSERT_FALSE(perr) << perr.Text();
  EXPECT_EQ(pong.str, "PONG");
  EXPECT_TRUE(RawPing(server->Port()).starts_with("NOAUTH")) << RawPing(server->Port());
}

TEST(RedisServerTest, DestructorKillsTheServerAndRemovesItsDirectory) {
  int port = 0;
  std::string dir;
  {
    auto [server, err] = RedisServer::Start();
    ASSERT_FALSE(err) << err.Text();
    port = server->Port();
    dir = server->Dir();
    // Shows that the port did answer, so the failed connection below is the destructor's doing.
    ASSERT_EQ(RawPing(port), "PONG");
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(RawPing(port), "connect failed");
}

// Sets REDIS_SERVER for one test and puts back what was there.
class ScopedRedisServerEnv {
 public:
  explicit ScopedRedisServerEnv(const std::string& value) {
    // Copied into a string, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("REDIS_SERVER")) saved_ = old;
    ::setenv("REDIS_SERVER", value.c_str(), 1);
  }
  ~ScopedRedisServerEnv() {
    // An unset variable is removed again rather than left empty.
    if (saved_) ::setenv("REDIS_SERVER", saved_->c_str(), 1);
    else ::unsetenv("REDIS_SERVER");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(RedisServerTest, ServerBinaryComesFromPathOrFailsByName) {
  {
    // A bare name without a slash is looked up in PATH.
    ScopedRedisServerEnv env("redis-server");
    auto [server, err] = RedisServer::Start();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(server->Command({"PING"}).value.str, "PONG");
  }
  struct Case {
    std::string binary;
    std::string starts;    // the start of the error text
    std::string contains;  // and a part further on
  };
  // /bin/false does start, then exits with 1, so its error comes from WaitReady after the last
  // attempt. The port in the middle of that text is not known beforehand, hence the separate start
  // and later part.
  for (const Case& c :
       {Case{"/nonexistent/redis-server", "cannot start /nonexistent/redis-server: not found", ""},
        Case{"tm-no-such-redis-server", "cannot start tm-no-such-redis-server: not found on PATH", ""},
        Case{"/bin/false", "/bin/false on port ", " ended at start (exit status 1)"}}) {
    ScopedRedisServerEnv env(c.binary);
    auto [server, err] = RedisServer::Start();
    ASSERT_TRUE(err) << c.binary;
    EXPECT_TRUE(err.Text().starts_with(c.starts)) << err.Text();
    EXPECT_NE(err.Text().find(c.contains), std::string::npos) << err.Text();
  }
}

TEST(RedisMonitorTest, SeesCommandsInOrderWithBinaryArguments) {
  RedisServerOptions options;
  options.password = "pw";
  auto [server, err] = RedisServer::Start(options);
  ASSERT_FALSE(err) << err.Text();
  auto [monitor, merr] = RedisMonitor::Open(*server);
  ASSERT_FALSE(merr) << merr.Text();

  // The length is given because the value holds a NUL, where a plain literal would end. Quotes,
  // backslash, newline, NUL and 0x7f make the parser undo several kinds of escape.
  const std::string binary("a \"b\"\\\n\0\x7f", 9);
  ASSERT_FALSE(server->Command({"SET", "k1", binary}).err);
  ASSERT_FALSE(server->Command({"DEL", "k1"}).err);
  auto [commands, derr] = monitor->Drain();
  ASSERT_FALSE(derr) << derr.Text();
  // Just these two: the AUTH of each fresh connection and the marker are filtered out.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (std::vector<std::string>{"SET", "k1", binary}));
  EXPECT_EQ(commands[1], (std::vector<std::string>{"DEL", "k1"}));

  // The first Drain read up to its marker, so this one finds nothing but its own.
  auto [empty, eerr] = monitor->Drain();
  ASSERT_FALSE(eerr);
  EXPECT_TRUE(empty.empty());
}

TEST(ParseMonitorLineTest, RejectsLinesItCannotRead) {
  // Each line fails at a different point: no bracket, no opening quote, no closing quote, one hex
  // digit instead of two, and a backslash at the end.
  for (const std::string line : {"no bracket", "1.0 [0 1.2.3.4:5] unquoted", "1.0 [0 x] \"open",
                                 "1.0 [0 x] \"bad \\x4\"", "1.0 [0 x] \"\\"}) {
    EXPECT_TRUE(ParseMonitorLine(line).err) << line;
  }
}

}  // namespace
}  // namespace testsupport
