// The client over TLS with an ACL user: what Init proves, what a command
// meets, and a server restarted under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/redis/reason.h"
#include "pkg/redis/redis.h"
#include "testing/net/ports.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/tls_args.h"
#include "testing/tls/test_pki.h"

namespace redis {
namespace {

using errors::Kind;
using testsupport::RedisServer;
using testsupport::TestPki;

class SecuredClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [pki, err] = TestPki::Create();
    ASSERT_FALSE(err) << err.Text();
    pki_ = std::move(pki);
    testsupport::CertRequest request;
    request.name = "server";
    request.ip_names = {"127.0.0.1"};
    auto [cert, ierr] = pki_->Issue(request);
    ASSERT_FALSE(ierr) << ierr.Text();
    tls_port_ = testsupport::FreeLoopbackPort();
    testsupport::RedisServerOptions options;
    options.extra_args = testsupport::TlsServerArgs(tls_port_, cert, pki_->CaFile());
    // An ACL user that may do everything but ZADD, and one that may do everything.
    for (const char* user : {"user writer on >writer-pw ~* &* +@all", "user reader on >reader-pw ~* &* +@all -zadd"}) {
      options.extra_args.push_back("--" + std::string(user));
    }
    auto [server, serr] = RedisServer::Start(options);
    ASSERT_FALSE(serr) << serr.Text();
    server_ = std::move(server);
  }
  static void TearDownTestSuite() {
    server_.reset();
    pki_.reset();
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static std::string TlsAddress() { return "127.0.0.1:" + std::to_string(tls_port_); }
  static Security As(std::string user, std::string ca) {
    TlsOptions tls;
    tls.ca_file = std::move(ca);
    return Security{std::move(user), tls};
  }

  static inline std::unique_ptr<TestPki> pki_;
  static inline std::unique_ptr<RedisServer> server_;
  static inline int tls_port_ = 0;
};

TEST_F(SecuredClientTest, InitProvesTheUserOverTls) {
  struct Case {
    std::string name;
    std::string addr;
    std::string password;
    Security security;
    Kind kind;         // of Init
    std::string text;  // part of its error
    Kind zadd;         // of a ZADD once current
  };
  const Case cases[] = {
      {"user with every right", TlsAddress(), "writer-pw", As("writer", pki_->CaFile()), Kind::kNone, "", Kind::kNone},
      {"user without ZADD", TlsAddress(), "reader-pw", As("reader", pki_->CaFile()), Kind::kNone, "", Kind::kNotReady},
      {"wrong password", TlsAddress(), "nope", As("writer", pki_->CaFile()), Kind::kNotReady, "WRONGPASS", Kind::kNone},
      {"unknown user", TlsAddress(), "writer-pw", As("nobody", pki_->CaFile()), Kind::kNotReady, "WRONGPASS",
       Kind::kNone},
      {"CA file missing", TlsAddress(), "writer-pw", As("writer", "/nonexistent/ca.crt"), Kind::kInvalid,
       "redis: tls_ca_file /nonexistent/ca.crt", Kind::kNone},
      {"plain client at the TLS port", TlsAddress(), "writer-pw", Security{"writer", std::nullopt}, Kind::kClosed,
       "", Kind::kNone},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> none;
    errors::Error err = Init(c.addr, c.password, 0, 0, 1, none, c.security);
    if (c.kind != Kind::kNone) {
      // A plain client's bytes may meet a reset instead of the end of the stream.
      const bool plain_refused = c.kind == Kind::kClosed && err.kind() == Kind::kUnavailable;
      EXPECT_TRUE(err.kind() == c.kind || plain_refused) << c.name << ": " << err.Text();
      EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
      EXPECT_EQ(err.Text().find(c.password), std::string::npos) << c.name << ": the password is shown";
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    auto [reply, zerr] = Client()->Do({"ZADD", "secured", "1", c.name});
    EXPECT_EQ(zerr.kind(), c.zadd) << c.name << ": " << zerr.Text();
    if (zerr) {
      EXPECT_EQ(ErrorReason(zerr), "noperm") << zerr.Text();
    }
  }
}

TEST_F(SecuredClientTest, ARestartedServerIsOneResetNotAFailure) {
  const std::vector<std::string> none;
  ASSERT_FALSE(Init(TlsAddress(), "writer-pw", 0, 2, 2, none, As("writer", pki_->CaFile())));
  auto client = Client();
  ASSERT_FALSE(client->Do({"SET", "before", "1"}).err);
  ASSERT_FALSE(server_->Stop());
  ASSERT_FALSE(server_->Restart());
  // The pooled connection reads the end of the TLS stream, and the command
  // goes again at once on a fresh one.
  auto [reply, err] = client->Do({"SET", "after", "1"});
  EXPECT_FALSE(err) << err.Text();
}

}  // namespace
}  // namespace redis
