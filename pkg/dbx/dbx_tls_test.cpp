// Both pools against a server that takes TLS connections only.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pkg/dbx/dbx.h"
#include "testing/mariadb/mariadb.h"
#include "testing/tls/test_pki.h"

namespace dbx {
namespace {

using testsupport::MariaDB;

constexpr const char* kSslUser = "tm_ssl";
constexpr const char* kX509User = "tm_x509";
constexpr const char* kAnyUser = "tm_any";  // no TLS required of the user
constexpr const char* kPassword = "tls-Pa55";

// One server serves the whole suite, since its start needs certificates and accounts made first.
// The static members hold what the tests share; only the main handle is reset around each test.
class DbxTlsTest : public ::testing::Test {
 protected:
  // Each step needs the one before: authority, certificates, server, accounts. A failure is kept
  // in error_ and ends the set-up, leaving later members null.
  static void SetUpTestSuite() {
    auto [pki, perr] = testsupport::TestPki::Create();
    auto [other, oerr] = testsupport::TestPki::Create("another CA");
    if (perr || oerr) {
      error_ = perr ? perr.Text() : oerr.Text();
      return;
    }
    pki_ = std::move(pki);
    other_ = std::move(other);
    // Names 127.0.0.1 only, so "localhost" is a name it does not hold.
    auto [server_files, serr] = pki_->Issue({"server", {}, {"127.0.0.1"}});
    auto [client_files, cerr] = pki_->Issue({"tablemates", {}, {}});
    if (serr || cerr) {
      error_ = serr ? serr.Text() : cerr.Text();
      return;
    }
    client_ = client_files;
    // With require-secure-transport the server itself turns away plain connections, whatever the
    // account demands.
    auto [server, err] = MariaDB::Start({"--ssl-ca=" + pki_->CaFile(), "--ssl-cert=" + server_files.cert,
                                         "--ssl-key=" + server_files.key, "--require-secure-transport=ON"});
    if (err) {
      error_ = err.Text();
      return;
    }
    server_ = std::move(server);
    // Three accounts with rising demands: tm_any states none, tm_ssl needs an encrypted session,
    // tm_x509 also needs a client certificate. Because tm_any asks for nothing, its refusal in
    // plain text can only come from the server's own option.
    const std::string users = std::string("CREATE USER ") + kSslUser + "@'%' IDENTIFIED BY '" + kPassword +
                              "' REQUIRE SSL; GRANT ALL ON *.* TO " + kSslUser + "@'%'; CREATE USER " + kX509User +
                              "@'%' IDENTIFIED BY '" + kPassword + "' REQUIRE X509; GRANT ALL ON *.* TO " +
                              kX509User + "@'%'; CREATE USER " + kAnyUser + "@'%' IDENTIFIED BY '" + kPassword +
                              "'; GRANT ALL ON *.* TO " + kAnyUser + "@'%'";
    if (auto uerr = server_->Exec(users)) error_ = uerr.Text();
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the server runs on certificate files that pki_ issued.
    server_.reset();
    other_.reset();
    pki_.reset();
  }
  void SetUp() override {
    // Stops each test with the set-up's reason before its body can use a null server_ or pki_.
    ASSERT_EQ(error_, "");
    db::SetMainDB(nullptr);
  }
  void TearDown() override {
    if (auto main = db::MainDB()) {
      EXPECT_FALSE(main->Close());
    }
    db::SetMainDB(nullptr);
  }

  // Verifies the server but presents no client certificate: enough for tm_ssl, not for tm_x509.
  Tls Verified() const { return Tls{true, pki_->CaFile(), "", ""}; }
  // Same server and port under another host name, so that only the name check can fail.
  std::string LocalhostAddress() const { return "localhost:" + std::to_string(server_->Port()); }

  static inline std::unique_ptr<testsupport::TestPki> pki_;
  static inline std::unique_ptr<testsupport::TestPki> other_;  // signed none of the certificates
  static inline testsupport::CertFiles client_;
  static inline std::unique_ptr<MariaDB> server_;
  static inline std::string error_;
};

// The cipher of the session a pool's connection runs in; "" in plain text.
std::string Cipher(const db::Database& database) {
  // SHOW STATUS returns two columns, the variable's name and its value, and both need a target.
  std::string name, value;
  if (database.QueryRow("SHOW SESSION STATUS LIKE 'Ssl_cipher'").Scan(name, value)) return "?";
  return value;
}

TEST_F(DbxTlsTest, BothPoolsConnectVerified) {
  auto err = ConnMySQL(server_->Address(), MariaDB::kDatabase, kSslUser, kPassword, 2, 4, Verified());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(db::MainDB(), nullptr);
  EXPECT_NE(Cipher(*db::MainDB()), "");

  auto zerr = ConnMySQLZhanJi(server_->Address(), MariaDB::kDatabase, kAnyUser, kPassword, 2, 4, Verified());
  ASSERT_FALSE(zerr) << zerr.Text();
  ASSERT_NE(ZhanJiDB(), nullptr);
  EXPECT_NE(Cipher(*ZhanJiDB()), "");
  // TearDown closes only the main pool.
  EXPECT_FALSE(ZhanJiDB()->Close());
}

TEST_F(DbxTlsTest, RefusalsAreClearAndOpenNothing) {
  struct Case {
    const char* name;
    std::string host;
    std::string user;
    Tls tls;
    std::string error;  // a part of the error's text
  };
  // Lies in the test's own directory, where no file of this name is issued, so the expected text
  // can hold the full path.
  const std::string missing = pki_->Dir() + "/missing.pem";
  // The rows fail at different points. Missing files are found before anything connects, in the
  // order authority, certificate, key: in the last row the first two are readable, so the key is
  // named. An empty ca_file adds no tlsCA parameter, which leaves the system's authorities, and
  // these do not know the test's own. Only a part of each text is compared, because the system's
  // reason or the client's address may follow it.
  const Case cases[] = {
      // MariaDB answers a plain connection under require_secure_transport as
      // it answers a wrong password; the same user connects over TLS.
      {"plain text", server_->Address(), kAnyUser, Tls{}, "Access denied for user 'tm_any'"},
      {"plain text, a user that needs TLS", server_->Address(), kSslUser, Tls{}, "Access denied for user 'tm_ssl'"},
      {"another authority", server_->Address(), kSslUser, Tls{true, other_->CaFile(), "", ""},
       "TLS/SSL error: self-signed certificate in certificate chain"},
      {"the system's authorities", server_->Address(), kSslUser, Tls{true, "", "", ""},
       "TLS/SSL error: self-signed certificate in certificate chain"},
      {"a name the certificate does not hold", LocalhostAddress(), kSslUser, Verified(),
       "TLS/SSL error: Validation of SSL server certificate failed"},
      {"no client certificate for a user that needs one", server_->Address(), kX509User, Verified(),
       "Access denied for user 'tm_x509'"},
      {"an authority file that is not there", server_->Address(), kSslUser, Tls{true, missing, "", ""},
       "mysql setting tls_ca_file: cannot read " + missing},
      {"a key file that is not there", server_->Address(), kX509User,
       Tls{true, pki_->CaFile(), client_.cert, missing}, "mysql setting tls_key_file: cannot read " + missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto* open : {&ConnMySQL, &ConnMySQLZhanJi}) {
      // Taken anew for each call, since an earlier test may have left a handle; a refused call
      // must leave that same one in place.
      const auto zhanji_before = ZhanJiDB();
      auto err = open(c.host, MariaDB::kDatabase, c.user, kPassword, 0, 0, c.tls);
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find(c.error), std::string::npos) << err.Text();
      EXPECT_EQ(err.Text().find(kPassword), std::string::npos) << err.Text();
      EXPECT_EQ(db::MainDB(), nullptr);
      EXPECT_EQ(ZhanJiDB(), zhanji_before);
    }
  }
}

// The counterpart of the tm_x509 refusal above: the same account and authority, with only the
// certificate and key added.
TEST_F(DbxTlsTest, ClientCertificateIsPresented) {
  auto err = ConnMySQL(server_->Address(), MariaDB::kDatabase, kX509User, kPassword, 0, 0,
                       Tls{true, pki_->CaFile(), client_.cert, client_.key});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(Cipher(*db::MainDB()), "");
}

// Files that cannot apply are refused before anything connects, named by
// their document keys.
TEST(DbxTlsSettings, FilesThatCannotApplyAreRefused) {
  struct Case {
    Tls tls;
    const char* error;
  };
  // The second row sets both certificate and key; the certificate is named because it is checked
  // first. In the fourth, /ca.pem need not exist: the pairing of certificate and key is checked
  // before any file is opened, so the error is about the missing setting and not an unreadable
  // file.
  const Case cases[] = {
      {Tls{false, "/ca.pem", "", ""}, "mysql setting tls_ca_file needs tls: true"},
      {Tls{false, "", "/c.pem", "/k.pem"}, "mysql setting tls_cert_file needs tls: true"},
      {Tls{false, "", "", "/k.pem"}, "mysql setting tls_key_file needs tls: true"},
      {Tls{true, "/ca.pem", "/c.pem", ""}, "mysql setting tls_cert_file needs tls_key_file"},
      {Tls{true, "", "", "/k.pem"}, "mysql setting tls_key_file needs tls_cert_file"},
  };
  for (const Case& c : cases) {
    // Nothing listens there: a connection attempt would fail differently.
    auto err = ConnMySQL("127.0.0.1:1", "db", "u", "p", 0, 0, c.tls);
    EXPECT_EQ(err, errors::Error(errors::Kind::kInvalid, c.error)) << err.Text();
  }
}

}  // namespace
}  // namespace dbx
