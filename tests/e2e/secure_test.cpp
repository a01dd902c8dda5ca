// The worker as a process against secured servers: MySQL over TLS only, and
// the configuration service over https.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/textfmt/textfmt.h"
#include "testing/mariadb/mariadb.h"
#include "testing/configservice/config_service.h"
#include "testing/stack/stack.h"
#include "testing/tls/test_pki.h"
#include "testing/wait/eventually.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// A CA of the test's own with a server certificate for 127.0.0.1, and
// another CA that signed nothing here.
struct Pki {
  // Both are null until MakePki succeeds, and the path methods below dereference them, so they may
  // be called only after that.
  std::unique_ptr<TestPki> ca, other;
  CertFiles server;

  std::string CA() const { return ca->CaFile(); }
  std::string OtherCA() const { return other->CaFile(); }
  // A path in an existing directory with no such file in it, for the case of a CA file that cannot
  // be read.
  std::string Missing() const { return ca->Dir() + "/none.pem"; }
};

// The error's text, "" when made.
std::string MakePki(Pki& pki) {
  auto [ca, err] = TestPki::Create();
  if (err) return err.Text();
  auto [other, oerr] = TestPki::Create("another CA");
  if (oerr) return oerr.Text();
  // The servers are reached by this IP, so the certificate has to carry it.
  auto [server, serr] = ca->Issue({"server", {}, {"127.0.0.1"}});
  if (serr) return serr.Text();
  // Assigned only once all three steps have worked; on an error the caller's Pki is left as it
  // was.
  pki.ca = std::move(ca);
  pki.other = std::move(other);
  pki.server = server;
  return "";
}

// One MariaDB with TLS serves the whole suite, while each test gets its own stack. A failure of
// the shared set-up is kept in error_ and reported by SetUp.
class SecureWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = MakePki(certs_);
    if (!error_.empty()) return;
    // The last option makes the server turn away TCP connections without TLS, which the plain text
    // case below relies on.
    auto [server, err] = MariaDB::Start({"--ssl-ca=" + certs_.CA(), "--ssl-cert=" + certs_.server.cert,
                                         "--ssl-key=" + certs_.server.key, "--require-secure-transport=ON"});
    if (err) {
      error_ = err.Text();
      return;
    }
    tls_db_ = std::move(server);
    // One database for each of the worker's two pools, both on this server.
    for (const char* name : {"club", "zhanji"}) {
      if (auto derr = tls_db_->CreateDatabase(name)) error_ = derr.Text();
    }
  }
  static void TearDownTestSuite() {
    // The server goes first, since it was started on certificate files that belong to certs_.
    tls_db_.reset();
    certs_ = Pki{};
  }
  void SetUp() override {
    ASSERT_EQ(error_, "");
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }

  static std::string TlsKeys(const std::string& ca) { return textfmt::Sprintf("  tls: true\n  tls_ca_file: %s\n", ca); }

  static inline Pki certs_;
  static inline std::unique_ptr<MariaDB> tls_db_;
  static inline std::string error_;
  std::unique_ptr<Stack> stack_;
};

TEST_F(SecureWorker, BothPoolsOverVerifiedTls) {
  StackSettings settings;
  // Both pools leave the stack's own database for the TLS one.
  settings.mysql_host = settings.zhanji_host = tls_db_->Address();
  settings.mysql_keys = settings.zhanji_keys = TlsKeys(certs_.CA());
  stack_->Publish(settings);
  auto worker = stack_->StartWorker();
  // A pool that cannot connect ends the start with exit code 1, as the next test shows, so
  // reaching the consumer means that both were opened.
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  const std::string out = worker->Stdout();
  // The password's place in the printout must hold the mask; the search for the real one below
  // covers the rest of the output.
  EXPECT_NE(out.find(textfmt::Sprintf(" mysql :{&{Host:%s DBName:club User:tm Password:%s MaxIdleConnection:2 "
                                      "MaxConnection:4 Tls:true TlsCAFile:%s}}\n",
                                      tls_db_->Address(), textfmt::kSecretMask, certs_.CA())),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(MariaDB::kPassword), std::string::npos) << "a password is shown";
  worker->Signal(SIGINT);
  ASSERT_EQ(worker->Wait(30s), 0) << worker->Stderr();
  // Read after the exit, so this is the complete output: closing the databases is the last thing
  // reported.
  EXPECT_TRUE(worker->Stdout().ends_with("db close success!"));
}

TEST_F(SecureWorker, RefusedConnectionsEndTheStartNamingThePool) {
  struct Case {
    const char* name;
    std::string mysql_keys, zhanji_keys;
    std::string line;
  };
  const std::string tls = TlsKeys(certs_.CA());
  // Each case breaks one pool and leaves the other in order, so the message can come from that
  // pool alone. In the last two the main pool has the right CA, and the line must say "zhanji
  // mysql".
  const Case cases[] = {
      {"main pool in plain text", "", tls,
       "server start failed when mysql init:Error 1045 (28000): Access denied for user 'tm'@'127.0.0.1'"},
      {"records pool verified against another authority", tls, TlsKeys(certs_.OtherCA()),
       "server start failed when zhanji mysql init:Error 2026 (HY000): TLS/SSL error: self-signed certificate in "
       "certificate chain"},
      {"records pool with a file that is not there", tls, TlsKeys(certs_.Missing()),
       "server start failed when zhanji mysql init:mysql setting tls_ca_file: cannot read " +
           certs_.Missing() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackSettings settings;
    settings.mysql_host = settings.zhanji_host = tls_db_->Address();
    settings.mysql_keys = c.mysql_keys;
    settings.zhanji_keys = c.zhanji_keys;
    stack_->Publish(settings);
    auto worker = stack_->StartWorker();
    // The worker has to give up by itself with code 1; no signal is sent.
    ASSERT_EQ(worker->Wait(60s), 1) << worker->Stdout();
    const std::string out = worker->Stdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find(MariaDB::kPassword), std::string::npos) << "a password is shown";
  }
}

// The stack, and beside it an https configuration service that serves the
// stack's document, for the worker to be pointed at instead.
class SecureConfigService : public ::testing::Test {
 protected:
  // Given to the service and to the worker's environment, and searched for in the worker's output.
  static constexpr char kSecret[] = "tls-s3cret-77a1";

  void SetUp() override {
    // The certificates belong to the fixture object here, so each test makes its own.
    ASSERT_EQ(MakePki(certs_), "");
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
    ConfigServiceOptions options;
    options.hold = 30s;  // a notification request waits for the next release
    options.secret = kSecret;
    options.tls_cert_file = certs_.server.cert;
    options.tls_key_file = certs_.server.key;
    auto [service, err] = ConfigService::Start(options);
    ASSERT_FALSE(err) << err.Text();
    service_ = std::move(service);
    // A release with default settings has to be there before a worker starts, or it would find no
    // configuration to load.
    Publish({});
  }
  void Publish(const StackSettings& settings) {
    // The stack writes the document, so the worker still uses the stack's servers; only the place
    // it reads its configuration from changes.
    service_->Release(Stack::kNamespace, {{"content", stack_->Document(settings)}});
  }
  std::string Url() const { return "https://" + service_->Address(); }
  // The CA file decides the outcome: the service's own CA lets the worker through, the other one
  // makes the check fail.
  std::map<std::string, std::string> Env(const std::string& ca_file) const {
    return {{"confcenter_ip", Url()}, {"confcenter_ca_file", ca_file}, {"confcenter_secret", kSecret}};
  }
  // The line of a notification request that the certificate check refused.
  std::string RefusedLine() const {
    // Ends before the value of the last parameter, so callers match it as the beginning of a line
    // and look for the reason behind it.
    return "confcenter notifications failing: GET " + Url() +
           "/notifications/v2?appId=tablemates&cluster=default&notifications=";
  }

  Pki certs_;
  std::unique_ptr<Stack> stack_;
  std::unique_ptr<ConfigService> service_;
};

TEST_F(SecureConfigService, StartsLongPollsAndAppliesAChangeOverHttps) {
  auto worker = stack_->StartWorker(Env(certs_.CA()));
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  // The stack's own configuration service runs as well; an empty list there shows that the
  // environment really redirected the worker.
  EXPECT_TRUE(stack_->Config().Requests().empty()) << "the plain service was asked";
  for (const auto& r : service_->Requests()) EXPECT_FALSE(r.refused) << r.target;

  // The start's notification request is answered at once; the next one is
  // held until the release answers it.
  ASSERT_TRUE(service_->WaitForRequests("/notifications/v2", 2, 30s));
  StackSettings changed;
  changed.log_level = 3;
  // By now the second request is open, so this release reaches the worker as the answer to a held
  // poll.
  Publish(changed);
  // The first such line comes from the start, the second from the applied change.
  ASSERT_TRUE(Eventually([&] { return Count(worker->Stdout(), "====load config end") == 2; }, 30s))
      << worker->Stdout();
  const std::string out = worker->Stdout();
  EXPECT_EQ(out.find("failing"), std::string::npos) << out;
  EXPECT_EQ(out.find(kSecret), std::string::npos) << "the secret is shown";
  worker->Signal(SIGINT);
  EXPECT_EQ(worker->Wait(30s), 0) << worker->Stderr();
}

TEST_F(SecureConfigService, AnotherAuthorityIsRefusedInOneClearLine) {
  auto worker = stack_->StartWorker(Env(certs_.OtherCA()));
  ASSERT_EQ(worker->Wait(60s), 1) << worker->Stdout();
  const std::string out = worker->Stdout();
  // Further attempts may follow, but the refusal is reported once.
  EXPECT_EQ(Count(out, RefusedLine()), 1u) << out;
  const auto line = out.substr(out.find(RefusedLine()));
  // Cut at the line's end, so the reason has to stand on the same line as the address and not
  // somewhere later.
  EXPECT_NE(line.substr(0, line.find('\n')).find(": SSL certificate problem: "), std::string::npos) << line;
  EXPECT_NE(out.find("confcenter start failed: GET " + Url()), std::string::npos) << out;
  // The handshake fails before any HTTP is sent, so the service has no request to record.
  EXPECT_TRUE(service_->Requests().empty()) << "a request got through";
}

// With the local cache on, a start that the certificate check keeps from the
// service runs on the dump of the last start, as when the service is down.
TEST_F(SecureConfigService, LocalDumpIsUsedWhenTheCertificateIsRefused) {
  service_->SetSecret("");  // the settings file below holds none
  {
    // This start trusts the right CA; its purpose is to leave a dump in the stack's work directory
    // for the second one.
    auto first = stack_->StartWorkerWithSettingsFile(true, Url(), certs_.CA());
    ASSERT_TRUE(first->WaitForStdout("kafka consumer rebalance", 60s)) << first->Stdout();
    first->Signal(SIGINT);
    ASSERT_EQ(first->Wait(30s), 0) << first->Stderr();
  }
  // Checked here so that a dump never written is not mistaken for one that was not read.
  ASSERT_TRUE(std::filesystem::exists(stack_->WorkDir() / ".tablemates_default"));
  // Forgets the first worker's requests, so that the empty list at the end speaks for the second
  // worker alone.
  service_->ClearRequests();
  auto worker = stack_->StartWorkerWithSettingsFile(true, Url(), certs_.OtherCA());
  // The group the first worker left is rejoined only after its session
  // time-out: the printout of the dump's configuration is enough.
  ASSERT_TRUE(worker->WaitForStdout("====load config end", 60s)) << worker->Stdout();
  const std::string out = worker->Stdout();
  // The service never answered this worker, so the stack's Redis address in the printout must come
  // from the dump.
  EXPECT_NE(out.find(" redis :{&{Addr:" + stack_->Redis().Address() + " "), std::string::npos) << out;
  EXPECT_EQ(out.find("confcenter start failed"), std::string::npos) << out;
  // The refusal is still reported once, though the start goes on without the service.
  EXPECT_EQ(Count(out, RefusedLine()), 1u) << out;
  EXPECT_TRUE(service_->Requests().empty()) << "a request got through";
}

}  // namespace
}  // namespace e2e
