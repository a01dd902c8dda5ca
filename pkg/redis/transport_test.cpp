/*
 * Runs Transport, Wire and TlsContext against redis-server processes on the loopback address. The
 * suite's set-up makes two certificate authorities and three servers, which the fixture's tests
 * share, while each test dials connections of its own. The two table tests of the fixture go
 * through Ping, which splits the address, dials, puts a Wire over the transport, sends a command
 * and reads the reply, so a failure at any stage comes out as one result to compare. The other two
 * hold a Wire open to look at large values and at Idle. The last test needs certificate files but
 * no server.
 */
#include "pkg/redis/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/redis/wire.h"
#include "testing/net/ports.h"
#include "testing/redis/redis_server.h"
#include "testing/redis/tls_args.h"
#include "testing/tls/test_pki.h"
#include "testing/wait/eventually.h"

namespace redis {
namespace {

using errors::Kind;
using namespace std::chrono_literals;
using testsupport::CertFiles;
using testsupport::CertRequest;
using testsupport::RedisServer;
using testsupport::TestPki;

TlsOptions Tls(std::string ca, std::string server_name = "", bool verify = true, CertFiles client = {}) {
  TlsOptions o;
  o.ca_file = std::move(ca);
  o.server_name = std::move(server_name);
  o.verify = verify;
  o.cert_file = client.cert;
  o.key_file = client.key;
  return o;
}

// Only the name is set, which is enough for certificates told apart by their issuer or their key.
CertRequest Named(std::string name) {
  CertRequest r;
  r.name = std::move(name);
  return r;
}

// A redis-server with a TLS port beside its plain one.
struct TlsServer {
  std::unique_ptr<RedisServer> server;
  int tls_port = 0;
  std::string TlsAddress() const { return "127.0.0.1:" + std::to_string(tls_port); }
};

// The TLS port is chosen before the start because it has to be among the server's arguments. A
// failed start is recorded with EXPECT, as ASSERT cannot be used in a function that returns a
// value; SetUp then stops the tests on a null server.
TlsServer StartTls(const CertFiles& cert, const std::string& ca, std::string_view auth_clients) {
  TlsServer s;
  s.tls_port = testsupport::FreeLoopbackPort();
  testsupport::RedisServerOptions options;
  options.extra_args = testsupport::TlsServerArgs(s.tls_port, cert, ca, auth_clients);
  auto [server, err] = RedisServer::Start(options);
  EXPECT_FALSE(err) << err.Text();
  s.server = std::move(server);
  return s;
}

// Dials addr over TLS (tls null: plain) and sends PING; the reply's text or the first error.
errors::Result<std::string> Ping(const std::string& addr, const TlsContext* tls,
                                 std::chrono::milliseconds dial_timeout = 5s) {
  // Each stage hands its error on unchanged, so the cases can compare the kind and text that Dial,
  // Wire or the reply gave.
  auto [target, serr] = SplitAddress(addr);
  if (serr) return {"", serr};
  auto [transport, err] = Transport::Dial(target, addr, dial_timeout, 5s, tls);
  if (err) return {"", err};
  auto [wire, werr] = Wire::Over(std::move(transport), addr);
  if (werr) return {"", werr};
  const std::string_view ping[] = {"PING"};
  if (auto aerr = wire->Append(ping)) return {"", aerr};
  auto [reply, rerr] = wire->Next();
  if (rerr) return {"", rerr};
  // Copied by length while reply still owns the bytes; it is freed on return.
  return {std::string(reply->str, reply->len), errors::Error{}};
}

class TransportTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from here at once and leaves the servers not yet started null, the
  // state that SetUp checks for.
  static void SetUpTestSuite() {
    auto [pki, err] = TestPki::Create();
    ASSERT_FALSE(err) << err.Text();
    pki_ = std::move(pki);
    auto [other, oerr] = TestPki::Create("another CA");
    ASSERT_FALSE(oerr) << oerr.Text();
    other_ = std::move(other);
    // Carries a DNS name and an IP name, so one server can be verified as localhost or as
    // 127.0.0.1.
    auto [server, serr] = pki_->Issue({"server", {"localhost"}, {"127.0.0.1"}});
    // Valid from 48 hours ago until 24 hours ago. Issuer and IP name are right, so the date alone
    // can fail the check.
    auto [expired, eerr] = pki_->Issue({"expired", {}, {"127.0.0.1"}, -48h, -24h});
    auto [client, cerr] = pki_->Issue(Named("client"));
    // Comes from the authority that mutual_ is not told about, so that server must refuse it.
    auto [stranger, xerr] = other_->Issue(Named("stranger"));
    ASSERT_FALSE(serr || eerr || cerr || xerr);
    client_ = client;
    stranger_ = stranger;
    plain_auth_ = StartTls(server, pki_->CaFile(), "no");
    expired_ = StartTls(expired, pki_->CaFile(), "no");
    mutual_ = StartTls(server, pki_->CaFile(), "yes");
  }
  // Static members would otherwise live until the program exits. The servers go first, since they
  // were started with files that belong to pki_.
  static void TearDownTestSuite() {
    plain_auth_ = {};
    expired_ = {};
    mutual_ = {};
    pki_.reset();
    other_.reset();
  }
  void SetUp() override { ASSERT_TRUE(plain_auth_.server && expired_.server && mutual_.server); }

  // Returns the context even after a recorded failure, so a caller that depends on it has to test
  // for null.
  static std::shared_ptr<const TlsContext> Context(TlsOptions options) {
    auto [ctx, err] = TlsContext::Create(options);
    EXPECT_FALSE(err) << err.Text();
    return ctx;
  }

  static inline std::unique_ptr<TestPki> pki_;
  static inline std::unique_ptr<TestPki> other_;
  static inline CertFiles client_;
  static inline CertFiles stranger_;
  static inline TlsServer plain_auth_;  // no client certificate asked
  static inline TlsServer expired_;     // its certificate expired yesterday
  static inline TlsServer mutual_;      // a client certificate required
};

TEST_F(TransportTest, HandshakeVerifiesTheServerAndSendsTheClientCertificate) {
  const std::string ca = pki_->CaFile();
  struct Case {
    std::string name;
    const TlsServer* server;
    TlsOptions tls;
    Kind kind;         // kNone: PONG
    std::string text;  // part of the error text
  };
  // In TLS 1.3 a client can finish its side of the handshake before the server has judged the
  // client's certificate. The last two cases make sure that the server's late alert still comes
  // out as kTls and not as a closed connection.
  const Case cases[] = {
      {"verified by its IP name", &plain_auth_, Tls(ca), Kind::kNone, ""},
      {"verified by its DNS name", &plain_auth_, Tls(ca, "localhost"), Kind::kNone, ""},
      {"wrong CA", &plain_auth_, Tls(other_->CaFile()), Kind::kTls,
       "tls: certificate verify failed: self-signed certificate in certificate chain"},
      {"wrong name", &plain_auth_, Tls(ca, "redis.example"), Kind::kTls,
       "tls: certificate verify failed: hostname mismatch"},
      {"no CA given: the system's store does not know the test CA", &plain_auth_, Tls(""), Kind::kTls,
       "certificate verify failed"},
      {"expired", &expired_, Tls(ca), Kind::kTls, "tls: certificate verify failed: certificate has expired"},
      {"wrong CA, verification off", &plain_auth_, Tls(other_->CaFile(), "", false), Kind::kNone, ""},
      {"expired, verification off", &expired_, Tls(ca, "", false), Kind::kNone, ""},
      {"client certificate given", &mutual_, Tls(ca, "", true, client_),
       Kind::kNone, ""},
      {"client certificate not given", &mutual_, Tls(ca), Kind::kTls, "tls: tlsv13 alert certificate required"},
      {"client certificate of another CA", &mutual_,
       Tls(ca, "", true, stranger_), Kind::kTls, "tls: tlsv1 alert unknown ca"},
  };
  for (const auto& c : cases) {
    auto ctx = Context(c.tls);
    ASSERT_NE(ctx, nullptr) << c.name;
    // PONG needs a full round trip, so a success shows that data passes after the handshake too.
    auto [pong, err] = Ping(c.server->TlsAddress(), ctx.get());
    if (c.kind == Kind::kNone) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_EQ(pong, "PONG") << c.name;
      continue;
    }
    EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.Text();
    // rfind from position 0 can match only at the very start, so a result of 0 means the text
    // begins with the address. The case's own text may then stand anywhere.
    EXPECT_EQ(err.Text().rfind("redis " + c.server->TlsAddress() + ": ", 0), 0u) << c.name << ": " << err.Text();
    EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
    // Certificate failures are expected to count as retryable too.
    EXPECT_TRUE(err.Retryable()) << c.name;
  }
}

TEST_F(TransportTest, FailuresBelowTheProtocolKeepTheirKinds) {
  auto ctx = Context(Tls(pki_->CaFile()));
  // Nothing listens on refusing, so a connect is turned down. silent listens but is never answered
  // for: the TCP connection is made and the TLS handshake then waits in vain.
  testsupport::ClosedPort refusing;
  testsupport::ClosedPort silent;
  ASSERT_TRUE(silent.Listen());
  struct Case {
    std::string name;
    std::string addr;
    const TlsContext* tls;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"refused, plain", refusing.Address(), nullptr, Kind::kUnavailable, "Connection refused"},
      {"refused, tls", refusing.Address(), ctx.get(), Kind::kUnavailable, "Connection refused"},
      {"no name", "no-such-host.invalid:6379", nullptr, Kind::kUnavailable, "redis no-such-host.invalid:6379: "},
      // The server waits for the end of a line that never comes.
      {"tls to a plain port", plain_auth_.server->Address(), ctx.get(), Kind::kTimeout, "i/o timeout"},
      {"a handshake never answered", silent.Address(), ctx.get(), Kind::kTimeout, "i/o timeout"},
  };
  for (const auto& c : cases) {
    // The 300ms bound the connect and then, afresh, the handshake, so the time-out cases end well
    // before Ping's default of 5s.
    auto [pong, err] = Ping(c.addr, c.tls, 300ms);
    EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.Text();
    EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
  }
}

TEST_F(TransportTest, LargeValuesCrossManyRecordsBothWays) {
  auto ctx = Context(Tls(pki_->CaFile()));
  // Plain first, then TLS. The cast gives both elements one type; a bare nullptr beside a pointer
  // would not form an initializer list.
  for (const TlsContext* tls : {static_cast<const TlsContext*>(nullptr), ctx.get()}) {
    const std::string addr = tls ? plain_auth_.TlsAddress() : plain_auth_.server->Address();
    auto [target, serr] = SplitAddress(addr);
    ASSERT_FALSE(serr);
    auto [transport, err] = Transport::Dial(target, addr, 5s, 5s, tls);
    ASSERT_FALSE(err) << err.Text();
    auto [wire, werr] = Wire::Over(std::move(transport), addr);
    ASSERT_FALSE(werr);
    // 3 * 1024 * 1024 + 7 is 3145735 bytes. A TLS record carries at most 16384, so the value needs
    // at least 193 records: 192 full ones and 7 bytes more.
    std::string value(3 * 1024 * 1024 + 7, 'v');
    // Puts a letter that depends on the position at every 4099th byte: 'a' at 0, 'r' at 4099, as
    // 4099 % 26 is 17. Pieces out of order can then show, which a run of one letter would hide.
    for (size_t i = 0; i < value.size(); i += 4099) value[i] = static_cast<char>('a' + i % 26);
    const std::string_view set[] = {"SET", "big", value};
    const std::string_view get[] = {"GET", "big"};
    // Both commands in one write, their replies read in order.
    ASSERT_FALSE(wire->Append(set));
    ASSERT_FALSE(wire->Append(get));
    // Append only fills the wire's buffer. This call sends SET and GET together, and the second
    // Next has nothing left to write.
    auto [ok, e1] = wire->Next();
    ASSERT_FALSE(e1) << e1.Text();
    EXPECT_EQ(std::string(ok->str, ok->len), "OK");
    auto [got, e2] = wire->Next();
    ASSERT_FALSE(e2) << e2.Text();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes.
    EXPECT_TRUE(std::string_view(got->str, got->len) == value) << (tls ? "tls" : "plain");
    EXPECT_TRUE(wire->Idle());
  }
}

TEST_F(TransportTest, IdleUntilTheServerCloses) {
  auto ctx = Context(Tls(pki_->CaFile()));
  for (const TlsContext* tls : {static_cast<const TlsContext*>(nullptr), ctx.get()}) {
    const std::string addr = tls ? plain_auth_.TlsAddress() : plain_auth_.server->Address();
    auto [target, serr] = SplitAddress(addr);
    ASSERT_FALSE(serr);
    auto [transport, err] = Transport::Dial(target, addr, 5s, 5s, tls);
    ASSERT_FALSE(err) << err.Text();
    auto [wire, werr] = Wire::Over(std::move(transport), addr);
    ASSERT_FALSE(werr);
    // Right after the handshake the server's session tickets may wait unread: not data.
    EXPECT_TRUE(wire->Idle());
    // The reply proves that the server has taken the connection in as a client, so the KILL below
    // will find it.
    const std::string_view setname[] = {"CLIENT", "SETNAME", "to-kill"};
    ASSERT_FALSE(wire->Append(setname));
    ASSERT_FALSE(wire->Next().err);
    EXPECT_TRUE(wire->Idle());
    // Closes the normal clients, this wire among them; Redis spares the connection that sends the
    // command unless told otherwise.
    ASSERT_FALSE(plain_auth_.server->Command({"CLIENT", "KILL", "TYPE", "normal"}).err);
    // The close takes a moment to arrive, so Idle is polled until it turns false.
    EXPECT_TRUE(testsupport::Eventually([&] { return !wire->Idle(); }));
    const std::string_view ping[] = {"PING"};
    // Append succeeds on a closed stream because it touches only the buffer. The loss shows in
    // Next, which writes and then reads.
    ASSERT_FALSE(wire->Append(ping));
    auto [reply, rerr] = wire->Next();
    EXPECT_EQ(rerr.kind(), Kind::kClosed) << rerr.Text();
    EXPECT_EQ(rerr.Text(), "redis " + addr + ": Server closed the connection");
  }
}

// Create must fail before any connection is made, with a text that begins with the setting at
// fault. The reason that follows a path is not compared, as it comes from the system or from
// OpenSSL.
TEST(TlsContextTest, UnreadableFilesNameTheirSetting) {
  auto [pki, perr] = TestPki::Create();
  ASSERT_FALSE(perr) << perr.Text();
  auto [a, aerr] = pki->Issue(Named("a"));
  // A second pair gives a key that is well formed but does not belong to a's certificate.
  auto [b, berr] = pki->Issue(Named("b"));
  ASSERT_FALSE(aerr || berr);
  struct Case {
    std::string name;
    TlsOptions tls;
    std::string text;
  };
  const Case cases[] = {
      {"missing CA file", Tls("/nonexistent/ca.crt"), "redis: tls_ca_file /nonexistent/ca.crt: "},
      {"a key for a CA file", Tls(a.key), "redis: tls_ca_file " + a.key + ": "},
      {"missing certificate", Tls("", "", true, {"/nonexistent/c.crt", a.key}), "redis: tls_cert_file /nonexistent/c.crt: "},
      {"key of another certificate", Tls("", "", true, {a.cert, b.key}), "redis: tls_key_file " + b.key + ": "},
      {"certificate without key", Tls("", "", true, {a.cert, ""}), "redis: tls_cert_file and tls_key_file go together"},
  };
  for (const auto& c : cases) {
    auto [ctx, err] = TlsContext::Create(c.tls);
    EXPECT_EQ(err.kind(), Kind::kInvalid) << c.name << ": " << err.Text();
    EXPECT_EQ(err.Text().rfind(c.text, 0), 0u) << c.name << ": " << err.Text();
  }
}

}  // namespace
}  // namespace redis
