// The ODBC drivers. No SQL Server runs here: the SQL Server driver is tested
// up to its connection error. The ODBC layer under it is run for real
// against MariaDB through MariaDB's own ODBC driver, when that is installed.
#include "testing/net/ports.h"
#include "platform/sql/odbc_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/sql/pool.h"
#include "platform/textfmt/textfmt.h"
#include "testing/mariadb/mariadb.h"

namespace sql {
namespace {

// Checks that key aliases, quoting and defaults are understood, and that errors never quote the
// password.
TEST(SqlServerDSN, ReadsTheAdoForm) {
  struct Case {
    std::string dsn;
    std::string host;
    unsigned port;
    std::string instance, user, password, database;
  };
  // A field that the string does not set must come out with its default, such as port 1433 or, for
  // the empty string, host localhost. Inside quotes a semicolon is plain text and a doubled quote
  // stands for one: 'x''y=z' gives x'y=z.
  const Case cases[] = {
      {"server=db1;user id=sa;password=pw;database=club", "db1", 1433, "", "sa", "pw", "club"},
      {"Server=db1,1500;UID=sa;PWD=pw", "db1", 1500, "", "sa", "pw", ""},
      {"server=db1\\SQLEXPRESS;user=sa", "db1", 1433, "SQLEXPRESS", "sa", "", ""},
      {"server=db1;port=2000;Initial Catalog=x", "db1", 2000, "", "", "", "x"},
      {" server = db1 ; password = \"a;b\"\"c\" ;user id=u", "db1", 1433, "", "u", "a;b\"c", ""},
      {"server=db1;password='x''y=z';", "db1", 1433, "", "", "x'y=z", ""},
      {"", "localhost", 1433, "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto [cfg, err] = ParseSqlServerDSN(c.dsn);
    ASSERT_FALSE(err) << c.dsn << ": " << err.Text();
    EXPECT_EQ(cfg.host, c.host) << c.dsn;
    EXPECT_EQ(cfg.port, c.port) << c.dsn;
    EXPECT_EQ(cfg.instance, c.instance) << c.dsn;
    EXPECT_EQ(cfg.user, c.user) << c.dsn;
    EXPECT_EQ(cfg.password, c.password) << c.dsn;
    EXPECT_EQ(cfg.database, c.database) << c.dsn;
  }
  auto [timed, terr] = ParseSqlServerDSN("server=h;connection timeout=3");
  ASSERT_FALSE(terr);
  EXPECT_EQ(timed.connect_timeout, std::chrono::seconds(3));

  // In order: an unknown key, port 0, a port that is no number, a quote left open, a part without
  // "=", an empty host and a timeout that is no number. Each string carries the same password, so
  // the loop can search each error for it.
  const char* bad[] = {"server=h;password=Secret-1;driver=x", "server=h,0;password=Secret-1",
                       "server=h;port=x;password=Secret-1", "password=\"Secret-1", "password=Secret-1;junk",
                       "server=;password=Secret-1", "password=Secret-1;connection timeout=soon"};
  for (const char* dsn : bad) {
    auto [cfg, err] = ParseSqlServerDSN(dsn);
    ASSERT_TRUE(err) << dsn;
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
    EXPECT_EQ(err.Text().find("Secret-1"), std::string::npos) << err.Text();
  }
}

// The user name tries to close its brace and start a second DRIVER key. Doubling the "}" keeps it
// inside the value: u};DRIVER={evil becomes {u}};DRIVER={evil}, which ODBC reads as one value.
TEST(SqlServerDSN, NoValueCanAddAnOdbcKey) {
  SqlServerConfig cfg;
  cfg.host = "h";
  cfg.user = "u};DRIVER={evil";
  cfg.password = "p}w;x";
  cfg.database = "d";
  EXPECT_EQ(SqlServerOdbcString(cfg, "/lib/tds.so"),
            "DRIVER={/lib/tds.so};SERVER={h};PORT=1433;UID={u}};DRIVER={evil};PWD={p}}w;x};DATABASE={d};"
            "TDS_Version=7.4;ClientCharset=UTF-8;");
}

// Opening the connector must succeed, as it only parses; the refused port shows up in Connect().
// State 08001 proves that the driver was loaded and tried to connect, since a driver that cannot
// be found gives another state.
TEST(SqlServerDriver, ClosedPortGivesARetryableConnectionError) {
  const std::string secret = "Not-In-Any-Error";
  const testsupport::ClosedPort closed;
  auto [db, err] = NewSqlServerDriver()->OpenConnector(textfmt::Sprintf(
      "server=127.0.0.1;port=%d;user id=sa;password=%s;connection timeout=2", closed.Port(), secret));
  ASSERT_FALSE(err) << err.Text();
  const auto start = std::chrono::steady_clock::now();
  auto [conn, cerr] = db->Connect();
  ASSERT_TRUE(cerr);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(cerr.kind(), errors::Kind::kUnavailable) << cerr.Text();
  EXPECT_TRUE(cerr.Retryable());
  EXPECT_NE(cerr.Text().find("[08001]"), std::string::npos) << cerr.Text();
  EXPECT_EQ(cerr.Text().find(secret), std::string::npos) << cerr.Text();
  // A wide margin over the 2 seconds of the login timeout, so a slow machine does not fail the
  // test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

#ifdef TM_MARIADB_ODBC_DRIVER
// Gives each test an empty database and a pool of its own. Built only when the build names
// MariaDB's ODBC driver.
class OdbcOverMariaDB : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* server = testsupport::MariaDB::Shared();
    ASSERT_NE(server, nullptr) << testsupport::MariaDB::SharedError();
    ASSERT_FALSE(server->ResetDatabase("odbc_test"));
    // SetUp runs once per test but the driver name is registered once per process, so a static
    // holds the outcome. Register returns an error, hence the negation.
    static const bool registered = !Register("odbc-test", NewOdbcDriver());
    ASSERT_TRUE(registered);
    auto [db, err] = Open("odbc-test", textfmt::Sprintf("DRIVER={%s};SERVER=127.0.0.1;PORT=%d;UID={%s};PWD={%s};"
                                                        "DATABASE=odbc_test;",
                                                        TM_MARIADB_ODBC_DRIVER, server->Port(),
                                                        testsupport::MariaDB::kUser, testsupport::MariaDB::kPassword));
    ASSERT_FALSE(err) << err.Text();
    db_ = db;
    // With a single connection, each statement runs on the one the previous statement left behind,
    // so leftover state shows up. It also means that open rows block the next query until they are
    // closed.
    db_->SetMaxOpenConns(1);
  }
  void TearDown() override {
    // db_ is null when SetUp stopped early.
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }

  // Collects the rows as strings, with NULL as nullopt so that it differs from an empty string.
  // Err() is checked after the loop because Next() returns false on errors as well.
  std::vector<std::vector<std::optional<std::string>>> All(std::string_view q, const std::vector<Value>& args = {}) {
    std::vector<std::vector<std::optional<std::string>>> out;
    auto [rows, err] = db_->Query(q, args);
    EXPECT_FALSE(err) << q << ": " << err.Text();
    while (rows.Next()) {
      auto& r = out.emplace_back();
      for (const Cell& c : rows.Values()) r.push_back(c ? std::optional<std::string>(*c) : std::nullopt);
    }
    EXPECT_FALSE(rows.Err()) << rows.Err().Text();
    return out;
  }

  std::shared_ptr<DB> db_;
};

// Sends one value of each kind through a parameter and reads it back as text.
TEST_F(OdbcOverMariaDB, BindsEveryValueKindAndReadsColumnsWhole) {
  ASSERT_FALSE(db_->Exec("CREATE TABLE t (id INT PRIMARY KEY, i BIGINT, u BIGINT UNSIGNED, d DOUBLE, b TINYINT, "
                         "s LONGTEXT, raw LONGBLOB, n INT NULL)")
                   .err);
  // With the 21 characters put before it, the value has 10021 bytes: it is bound as a long type
  // and read back in chunks of 4095, 4095 and 1831.
  const std::string big(10000, 'x');  // more than one read chunk
  // The zero byte in the middle shows that binary values go by length and not up to a terminator.
  const Bytes bytes = {'a', 0, 'b', 0xff};
  auto [res, err] = db_->Exec("INSERT INTO t VALUES (1, ?, ?, ?, ?, ?, ?, ?)",
                              Args(std::int64_t{-5}, std::uint64_t{18446744073709551615ull}, 2.5, true,
                                   "x'); DROP TABLE t; --" + big, bytes, nullptr));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(res.RowsAffected().value, 1);
  EXPECT_TRUE(res.LastInsertId().err) << "ODBC reports no insert id";
  const auto rows = All("SELECT i, u, d, b, s, raw, n FROM t WHERE id = ?", Args(1));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "-5");
  EXPECT_EQ(rows[0][1], "18446744073709551615");
  EXPECT_EQ(rows[0][2], "2.5");
  EXPECT_EQ(rows[0][3], "1");
  // The quote and the DROP TABLE come back as plain data, because the value never becomes part of
  // the SQL text.
  EXPECT_EQ(rows[0][4], "x'); DROP TABLE t; --" + big);
  EXPECT_EQ(rows[0][5], std::string("a\0b\xff", 4));
  EXPECT_EQ(rows[0][6], std::nullopt);
}

TEST_F(OdbcOverMariaDB, ErrorsResultsAndEarlyCloseLeaveTheConnectionUsable) {
  auto [res, err] = db_->Exec("SELEC 1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kReply) << err.Text();
  EXPECT_NE(err.Text().find("[42000]"), std::string::npos) << err.Text();

  ASSERT_FALSE(db_->Exec("CREATE PROCEDURE p(IN x INT) BEGIN SELECT x AS status, 'ok' AS msg; END").err);
  // CALL sends a status result after the rows; the statements below work only if it is cleared
  // away too.
  EXPECT_EQ(All("CALL p(?)", Args(7)), (decltype(All("")){{"7", "ok"}}));
  auto [columns_rows, qerr] = db_->Query("SELECT 1 AS a, 2 AS a");
  ASSERT_FALSE(qerr);
  // Two columns may share a name; both are kept, in order.
  EXPECT_EQ(columns_rows.Columns().value, (std::vector<std::string>{"a", "a"}));
  EXPECT_FALSE(columns_rows.Close());

  // A virtual table of MariaDB's sequence engine with 5000 rows, of which only the first is read
  // before closing.
  auto [rows, rerr] = db_->Query("SELECT seq FROM seq_1_to_5000");
  ASSERT_FALSE(rerr);
  ASSERT_TRUE(rows.Next());
  EXPECT_FALSE(rows.Close()) << "closing in the middle of the rows";
  auto [updated, uerr] = db_->Exec("SET @x = 1");
  EXPECT_FALSE(uerr) << uerr.Text();
  EXPECT_EQ(All("SELECT 3"), (decltype(All("")){{"3"}}));
  // The connection went back to the idle list after the last query; had Put dropped it as broken,
  // this would be 0.
  EXPECT_EQ(db_->Stats().open, 1);
}
#endif

}  // namespace
}  // namespace sql
