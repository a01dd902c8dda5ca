// The worker as a process against secured servers: MySQL over TLS only.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/textfmt/textfmt.h"
#include "testing/certs/certs.h"
#include "testing/mariadb/mariadb.h"
#include "testing/stack/stack.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class SecureWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [certs, cerr] = Certificates::Make();
    if (cerr) {
      error_ = cerr.Text();
      return;
    }
    certs_ = std::move(certs);
    auto [server, err] = MariaDB::Start({"--ssl-ca=" + certs_->CA(), "--ssl-cert=" + certs_->ServerCert(),
                                         "--ssl-key=" + certs_->ServerKey(), "--require-secure-transport=ON"});
    if (err) {
      error_ = err.Text();
      return;
    }
    tls_db_ = std::move(server);
    for (const char* name : {"club", "zhanji"}) {
      if (auto derr = tls_db_->CreateDatabase(name)) error_ = derr.Text();
    }
  }
  static void TearDownTestSuite() {
    tls_db_.reset();
    certs_.reset();
  }
  void SetUp() override {
    ASSERT_EQ(error_, "");
    stack_ = std::make_unique<Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
  }

  static std::string TlsKeys(const std::string& ca) { return textfmt::Sprintf("  tls: true\n  tls_ca_file: %s\n", ca); }

  static inline std::unique_ptr<Certificates> certs_;
  static inline std::unique_ptr<MariaDB> tls_db_;
  static inline std::string error_;
  std::unique_ptr<Stack> stack_;
};

TEST_F(SecureWorker, BothPoolsOverVerifiedTls) {
  StackSettings settings;
  settings.mysql_host = settings.zhanji_host = tls_db_->Address();
  settings.mysql_keys = settings.zhanji_keys = TlsKeys(certs_->CA());
  stack_->Publish(settings);
  auto worker = stack_->StartWorker();
  ASSERT_TRUE(worker->WaitForStdout("kafka consumer rebalance", 60s)) << worker->Stdout();
  const std::string out = worker->Stdout();
  EXPECT_NE(out.find(textfmt::Sprintf(" mysql :{&{Host:%s DBName:club User:tm Password:%s MaxIdleConnection:2 "
                                      "MaxConnection:4 Tls:true TlsCAFile:%s}}\n",
                                      tls_db_->Address(), textfmt::kSecretMask, certs_->CA())),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(MariaDB::kPassword), std::string::npos) << "a password is shown";
  worker->Signal(SIGINT);
  ASSERT_EQ(worker->Wait(30s), 0) << worker->Stderr();
  EXPECT_TRUE(worker->Stdout().ends_with("db close success!"));
}

TEST_F(SecureWorker, RefusedConnectionsEndTheStartNamingThePool) {
  struct Case {
    const char* name;
    std::string mysql_keys, zhanji_keys;
    std::string line;
  };
  const std::string tls = TlsKeys(certs_->CA());
  const Case cases[] = {
      {"main pool in plain text", "", tls,
       "server start failed when mysql init:Error 1045 (28000): Access denied for user 'tm'@'127.0.0.1'"},
      {"records pool verified against another authority", tls, TlsKeys(certs_->OtherCA()),
       "server start failed when zhanji mysql init:Error 2026 (HY000): TLS/SSL error: self-signed certificate in "
       "certificate chain"},
      {"records pool with a file that is not there", tls, TlsKeys(certs_->Dir().String() + "/none.pem"),
       "server start failed when zhanji mysql init:mysql setting tls_ca_file: cannot read " +
           certs_->Dir().String() + "/none.pem: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackSettings settings;
    settings.mysql_host = settings.zhanji_host = tls_db_->Address();
    settings.mysql_keys = c.mysql_keys;
    settings.zhanji_keys = c.zhanji_keys;
    stack_->Publish(settings);
    auto worker = stack_->StartWorker();
    ASSERT_EQ(worker->Wait(60s), 1) << worker->Stdout();
    const std::string out = worker->Stdout();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find(MariaDB::kPassword), std::string::npos) << "a password is shown";
  }
}

}  // namespace
}  // namespace e2e
