/*
 * Runs ConnMySQL, ConnMySQLZhanJi and Close against the shared MariaDB server and checks the
 * pools, errors and handles they leave behind. Both handles are process-wide, so the fixture
 * clears the main one before and after each test. The game-records handle has no reset: tests that
 * use it close its pool themselves or compare it with the value it had before.
 */
#include "testing/net/ports.h"
#include "pkg/dbx/dbx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/mariadb/mariadb.h"
#include "testing/output/output_capture.h"

namespace dbx {
namespace {

using testsupport::MariaDB;

class DbxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = MariaDB::Shared();
    ASSERT_NE(server_, nullptr) << MariaDB::SharedError();
    db::SetMainDB(nullptr);
  }
  // Some tests have closed the main pool already by the time this runs, so closing twice must give
  // no error.
  void TearDown() override {
    if (auto main = db::MainDB()) {
      EXPECT_FALSE(main->Close());
    }
    db::SetMainDB(nullptr);
  }
  errors::Error Connect(std::string_view password, std::int64_t max_idle = 0, std::int64_t max_open = 0) {
    return ConnMySQL(server_->Address(), MariaDB::kDatabase, MariaDB::kUser, password, max_idle, max_open);
  }

  MariaDB* server_ = nullptr;
};

TEST_F(DbxTest, PoolLimitsAreSetOnlyWhenPositive) {
  struct Case {
    std::int64_t max_idle, max_open;
    int want_idle, want_open;
  };
  // Open calls a setter only for a value above zero, so -3 and -1 must leave the same defaults as
  // 0 and 0. The mixed rows show that one limit does not touch the other.
  const Case cases[] = {
      {0, 0, sql::DB::kDefaultMaxIdle, 0},
      {-3, -1, sql::DB::kDefaultMaxIdle, 0},
      {5, 0, 5, 0},
      {0, 7, sql::DB::kDefaultMaxIdle, 7},
      {5, 7, 5, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "max_idle " << c.max_idle << ", max_conncetion " << c.max_open);
    auto err = Connect(MariaDB::kPassword, c.max_idle, c.max_open);
    ASSERT_FALSE(err) << err.Text();
    auto main = db::MainDB();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Type, "");
    const sql::PoolStats s = main->DB->Stats();
    EXPECT_EQ(s.max_idle, c.want_idle);
    EXPECT_EQ(s.max_open, c.want_open);
    // Rows with a positive max_idle set a lifetime of -1 ns and the others set none; both must
    // read back as 0.
    EXPECT_EQ(s.max_lifetime.count(), 0) << "connections are never retired for age";
    EXPECT_EQ(s.open, 1) << "the ping's connection stays idle";
    std::int64_t one = 0;
    EXPECT_FALSE(main->QueryRow("SELECT 1").Scan(one));
    // The next round replaces the handle, and TearDown sees only the last one.
    EXPECT_FALSE(main->Close());
  }

  auto err = ConnMySQLZhanJi(server_->Address(), MariaDB::kDatabase, MariaDB::kUser, MariaDB::kPassword, 3, 4);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(ZhanJiDB(), nullptr);
  EXPECT_EQ(ZhanJiDB()->DB->Stats().max_idle, 3);
  EXPECT_NE(ZhanJiDB(), db::MainDB());
  EXPECT_FALSE(ZhanJiDB()->Close());
}

TEST_F(DbxTest, AnyPasswordReachesTheServerIntact) {
  // Holds each separator of the connection string and a whole false tail. Split at the first "@"
  // or "/", it would give another host and other parameters.
  const std::string password = "p:a@s/s?w)/rd@tcp(x)/y?charset=latin1&timeout=1s";
  ASSERT_FALSE(server_->CreateUser("odd", password));
  auto err = ConnMySQL(server_->Address(), MariaDB::kDatabase, "odd", password, 0, 0);
  ASSERT_FALSE(err) << err.Text();
  std::string who;
  ASSERT_FALSE(db::MainDB()->QueryRow("SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)").Scan(who));
  EXPECT_EQ(who, "odd");
}

TEST_F(DbxTest, FailuresComeBackUnchangedAndSetNoHandle) {
  const testsupport::ClosedPort closed;
  struct Case {
    std::string name, host, password;
    errors::Kind kind;
  };
  // One failure for each stage: nothing listens, the server refuses the login, and port 99999 is
  // above 65535, so no connection can be tried.
  const Case cases[] = {
      {"server down", closed.Address(), std::string(MariaDB::kPassword),
       errors::Kind::kUnavailable},
      {"wrong password", server_->Address(), "wrong-Pa55", errors::Kind::kReply},
      {"connection string refused", "127.0.0.1:99999", std::string(MariaDB::kPassword), errors::Kind::kInvalid},
  };
  for (const auto& c : cases) {
    auto err = ConnMySQL(c.host, MariaDB::kDatabase, MariaDB::kUser, c.password, 5, 5);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.Text();
    EXPECT_EQ(err.Text().find(c.password), std::string::npos) << err.Text();
    EXPECT_EQ(db::MainDB(), nullptr) << c.name;
  }
}

TEST_F(DbxTest, EmptyHostOrUserIsAnErrorNotTheClientLibrarysDefault) {
  struct Case {
    std::string host, user;
    const char* error;
  };
  // With both empty the host is named, because it is checked first.
  const Case cases[] = {
      {"", std::string(MariaDB::kUser), "missing mysql setting: host"},
      {server_->Address(), "", "missing mysql setting: username"},
      {"", "", "missing mysql setting: host"},
  };
  const auto zhanji_before = ZhanJiDB();  // set by an earlier test, or not
  for (const auto& c : cases) {
    // Default arguments are lost through a function pointer, hence the explicit Tls{}.
    for (auto* open : {&ConnMySQL, &ConnMySQLZhanJi}) {
      auto err = open(c.host, MariaDB::kDatabase, c.user, MariaDB::kPassword, 0, 0, Tls{});
      EXPECT_EQ(err, errors::Error(errors::Kind::kInvalid, c.error)) << c.host << "/" << c.user << ": " << err.Text();
    }
    EXPECT_EQ(db::MainDB(), nullptr);
    EXPECT_EQ(ZhanJiDB(), zhanji_before);
  }
}

TEST_F(DbxTest, CloseWritesItsTextWithoutLineEnd) {
  // No main pool is set here, yet the text must still be written.
  testsupport::OutputCapture out(STDOUT_FILENO);
  Close();
  EXPECT_EQ(out.Stop(), "db close success!");

  ASSERT_FALSE(Connect(MariaDB::kPassword));
  ASSERT_FALSE(ConnMySQLZhanJi(server_->Address(), MariaDB::kDatabase, MariaDB::kUser, MariaDB::kPassword, 0, 0));
  testsupport::OutputCapture again(STDOUT_FILENO);
  Close();
  EXPECT_EQ(again.Stop(), "db close success!");
  // Close leaves both handles set, so a late caller gets this error and not a null pointer.
  EXPECT_EQ(db::MainDB()->Exec("SELECT 1").err.Text(), "sql: database is closed");
  EXPECT_EQ(ZhanJiDB()->Exec("SELECT 1").err.Text(), "sql: database is closed");
}

}  // namespace
}  // namespace dbx
