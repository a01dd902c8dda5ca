// The worker as a process against a Redis that takes TLS with ACL users:
// restarted mid-stream, refusing the user's ZADD until it is granted, and a
// reload from the plain port to the TLS one and back.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"
#include "testing/redis/tls_args.h"
#include "testing/stack/stack.h"
#include "testing/tls/test_pki.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The ACL user's password, handed to the server in its --user rule and to the worker in its
// settings. Two tests also search the worker's output for it, so it has to be a string that would
// not turn up there for another reason.
constexpr char kPassword[] = "worker-pw";

// The certificates are made once for the suite, the stack anew for each test. A test calls
// StartRedis before Secured or TlsAddress, because both read the port that StartRedis picks.
class SecureRedis : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [pki, err] = TestPki::Create();
    ASSERT_FALSE(err) << err.Text();
    pki_ = std::move(pki);
    CertRequest request;
    request.name = "redis";
    // The worker dials the server by this IP, so the certificate has to name it.
    request.ip_names = {"127.0.0.1"};
    auto [cert, ierr] = pki_->Issue(request);
    ASSERT_FALSE(ierr) << ierr.Text();
    cert_ = cert;
  }
  static void TearDownTestSuite() { pki_.reset(); }

  // The stack's Redis replaced by one with a TLS port beside its plain one,
  // an ACL user "worker" with the given rules, and an append-only file that
  // keeps what it was told across a kill.
  void SetUp() override {
    // Stays null when the CA could not be made; stopping here keeps StartRedis and Secured from
    // dereferencing it.
    ASSERT_NE(pki_, nullptr);
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }
  void StartRedis(const std::string& rules) {
    // Picked before the server starts, since the port goes into its arguments and later into the
    // worker's settings.
    tls_port_ = FreeLoopbackPort();
    RedisServerOptions options;
    options.extra_args = TlsServerArgs(tls_port_, cert_, pki_->CaFile());
    // Redis applies ACL rules from left to right, so the caller's come last: "+@all -zadd" first
    // grants all commands, then takes ZADD away.
    options.extra_args.push_back(textfmt::Sprintf("--user worker on >%s ~* &* %s", kPassword, rules));
    // With fsync on each write the server flushes the file before it answers, so a write the
    // worker saw succeed is still there after a stop. With a flush once a second the last ones
    // could vanish and the final key count would not be reached.
    for (const char* arg : {"--appendonly", "yes", "--appendfsync", "always"}) options.extra_args.push_back(arg);
    ASSERT_FALSE(stack_->RestartRedisWith(options));
  }
  std::string TlsAddress() const { return "127.0.0.1:" + std::to_string(tls_port_); }

  StackSettings Secured(const std::string& more = "") const {
    StackSettings settings;
    settings.redis_addr = TlsAddress();
    settings.redis_password = kPassword;
    // The lines are indented to sit under the redis section; extra ones must bring the same indent
    // and their own line end.
    settings.redis_keys = textfmt::Sprintf("  username: worker\n  tls: true\n  tls_ca_file: %s\n%s", pki_->CaFile(), more);
    return settings;
  }
  // Whether a client of the server is connected to its TLS port.
  bool ClientOnTlsPort() {
    // laddr is the server's end of a connection, so it tells which port a client came in by. A
    // failed command counts as no client.
    auto [list, err] = stack_->Redis().Command({"CLIENT", "LIST"});
    return !err && list.str.find("laddr=" + TlsAddress()) != std::string::npos;
  }

  static inline std::unique_ptr<TestPki> pki_;
  static inline CertFiles cert_;
  int tls_port_ = 0;
  std::unique_ptr<Stack> stack_;
};

TEST_F(SecureRedis, RestartedMidStreamLosesNothing) {
  constexpr int kMessages = 3000;
  StartRedis("+@all");
  stack_->Publish(Secured());
  auto worker = stack_->StartWorker();
  // Waiting for this line puts the printed configuration in the output read next, and has the
  // worker in its consumer group before messages are produced.
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  const std::string started = worker->Stdout();
  EXPECT_NE(started.find(textfmt::Sprintf(" redis :{&{Addr:%s Password:%s DB:0 PoolSize:4 PoolTimeout:2 "
                                          "Username:worker Tls:true TlsCAFile:%s}}\n",
                                          TlsAddress(), textfmt::kSecretMask, pki_->CaFile())),
            std::string::npos)
      << started;
  EXPECT_TRUE(ClientOnTlsPort());
  ASSERT_FALSE(stack_->Produce(Messages("t", kMessages)));
  // 200 keys are 100 of the 3000 messages at two keys each, so the stop is aimed at the middle of
  // the stream.
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= 200; }, 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Redis().Stop());
  // The outage must be noticed before the server returns; a quick restart might pass unseen and
  // leave no line to count below.
  ASSERT_TRUE(worker->WaitForStdout("playuser redis unreachable", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Redis().Restart());
  // 3000 messages make 6000 keys. A write repeated to an existing key does not raise DBSize, so
  // this shows that nothing is missing, not that nothing was sent twice.
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 120s))
      << "recorded " << stack_->DBSize() / 2 << " of " << kMessages << "\n" << worker->Stdout();
  const std::string out = worker->Stdout();
  // One line when the outage begins and one when it ends, however many attempts lie between.
  EXPECT_EQ(Count(out, "playuser redis unreachable"), 1u) << out;
  EXPECT_EQ(Count(out, "playuser redis answers again"), 1u) << out;
  EXPECT_EQ(out.find(kPassword), std::string::npos) << "a password is shown";
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

// Verification off: the worker says so at its start; a user without ZADD is
// waited out with the reason noperm until it is granted.
TEST_F(SecureRedis, UserWithoutTheRightIsWaitedOutUntilGranted) {
  constexpr int kMessages = 200;
  StartRedis("+@all -zadd");
  StackSettings settings = Secured("  tls_insecure_skip_verify: true\n");
  // Replaces the whole block from Secured but keeps its address and password. With no CA file
  // named, the connection to a server certified by the test's own CA rests on the skip setting.
  settings.redis_keys = "  username: worker\n  tls: true\n  tls_insecure_skip_verify: true\n";  // no CA
  stack_->Publish(settings);
  auto worker = stack_->StartWorker();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("p", kMessages)));
  ASSERT_TRUE(worker->WaitForStdout("playuser redis noperm", 60s)) << worker->Stdout();
  // While ZADD is refused, no other command may have left a key behind either.
  EXPECT_EQ(stack_->DBSize(), 0);
  // SETUSER adds to the user's present rules, so password and key patterns stay, and the change
  // also holds for connections already open.
  ASSERT_FALSE(stack_->Redis().Command({"ACL", "SETUSER", "worker", "+zadd"}).err);
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 2 * kMessages; }, 60s))
      << "recorded " << stack_->DBSize() / 2 << " of " << kMessages << "\n" << worker->Stdout();
  const std::string out = worker->Stdout();
  EXPECT_EQ(Count(out, "redis tls: the server's certificate is not verified (tls_insecure_skip_verify: true)"), 1u)
      << out;
  // Exactly one entry: the wait is a single outage and its reason does not change on the way.
  EXPECT_EQ(OutageReasons(out), std::vector<std::string>{"noperm"}) << out;
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

TEST_F(SecureRedis, ReloadFromPlainToTlsAndBackLosesNothing) {
  constexpr int kMessages = 3000;
  StartRedis("+@all");
  StackSettings plain;  // the same server at its plain port, the default user
  stack_->Publish(plain);
  auto worker = stack_->StartWorker();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("a", kMessages)));
  // The first reload is meant to come while batch "a" is still being recorded.
  ASSERT_TRUE(Eventually([&] { return stack_->DBSize() >= 200; }, 60s)) << worker->Stdout();

  stack_->Publish(Secured());
  ASSERT_TRUE(worker->WaitForStdout("redis config upgrade success", 60s)) << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("b", kMessages)));
  // Shows that the worker really moved to the new port; the success line alone would not prove it.
  EXPECT_TRUE(Eventually([&] { return ClientOnTlsPort(); }, 60s)) << "no connection to the TLS port";

  stack_->Publish(plain);
  // The first reload's line is still in the output, so waiting for the text alone would return at
  // once; the second reload is known by a count of two.
  ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "redis config upgrade success") == 2; }, 60s))
      << worker->Stdout();
  ASSERT_FALSE(stack_->Produce(Messages("c", kMessages)));
  // Three batches of 3000 at two keys each give 18000 keys. The batches' different prefixes keep
  // them apart.
  EXPECT_TRUE(Eventually([&] { return stack_->DBSize() == 6 * kMessages; }, 120s))
      << "recorded " << stack_->DBSize() / 2 << " of " << 3 * kMessages << "\n" << worker->Stdout();
  const std::string out = worker->Stdout();
  // Changing servers by a reload must not be reported as an outage.
  EXPECT_EQ(OutageReasons(out), std::vector<std::string>{}) << out;
  EXPECT_EQ(out.find(kPassword), std::string::npos) << "a password is shown";
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0);
}

}  // namespace
}  // namespace e2e
