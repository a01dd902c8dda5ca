// The "mysql" driver against a real MariaDB server.
#include <chrono>
#include <string>

#include "platform/sql/sql_test_support.h"
#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"

namespace sql {
namespace {

using testsupport::Table;
using Text = std::optional<std::string>;

// The tests create a table named t or fixed procedure names and never drop them, so each test
// needs a database that does not hold them yet.
class MysqlDriverTest : public testsupport::ServerTest {};

TEST_F(MysqlDriverTest, PlaceholdersCarryValuesNeverStatementText) {
  MustExec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(200))");
  // The value holds what would end a literal, start a comment, look like a placeholder or escape a
  // character. Spliced into the statement text, its first quote would close the string and the
  // rest would run as SQL.
  const std::string hostile = "x'); DROP TABLE t; -- ? \\' \"";
  MustExec("INSERT INTO t (s) VALUES (?)", Args(hostile));
  EXPECT_EQ(MustQuery("SELECT s FROM t WHERE s = ?", Args(hostile)), (Table{{hostile}}));
  // Still being able to count the table shows that the DROP did not run, and the count of 1 that a
  // single row was stored.
  EXPECT_EQ(MustQuery("SELECT COUNT(*) FROM t"), (Table{{"1"}}));
}

// Every column reaches the caller as text, the same over the text protocol
// (no parameters) and over a prepared statement (parameters).
TEST_F(MysqlDriverTest, ValuesTravelBothWaysAsText) {
  // One column type, the value bound on insert, and the text expected back; std::nullopt in want
  // stands for NULL, which must stay distinct from the empty string.
  struct Case {
    std::string type;
    Value param;
    Text want;
  };
  // The two BIGINT rows sit at the ends of the 64-bit ranges: read as signed, 18446744073709551615
  // would come back as -1. DECIMAL(10,2) pads 12.3 to 12.30 because the column's scale decides the
  // text. The BLOB is built with an explicit length of 3, as a plain C string would stop at its
  // zero byte.
  const Case cases[] = {
      {"BIGINT", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"BIGINT UNSIGNED", Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"INT", Value(-7), "-7"},
      {"TINYINT", Value(true), "1"},
      {"DOUBLE", Value(2.5), "2.5"},
      {"FLOAT", Value(1.5), "1.5"},
      {"DECIMAL(10,2)", Value("12.3"), "12.30"},
      {"VARCHAR(50)", Value("h\xc3\xa9llo \xf0\x9f\x8e\xb2"), "h\xc3\xa9llo \xf0\x9f\x8e\xb2"},
      {"BLOB", Value(Bytes{'a', 0, 'b'}), std::string("a\0b", 3)},
      {"VARCHAR(5)", Value(""), ""},
      {"DATETIME", Value("2024-01-02 03:04:05"), "2024-01-02 03:04:05"},
      {"DATE", Value("2024-01-02"), "2024-01-02"},
      {"INT", Value(nullptr), std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The column type differs from case to case, so each gets a table of its own, v0 to v12.
    const std::string table = textfmt::Sprintf("v%d", n++);
    MustExec(textfmt::Sprintf("CREATE TABLE %s (id INT PRIMARY KEY, v %s NULL)", table, c.type));
    MustExec(textfmt::Sprintf("INSERT INTO %s VALUES (1, ?)", table), {c.param});
    EXPECT_EQ(MustQuery("SELECT v FROM " + table), (Table{{c.want}})) << c.type << " over the text protocol";
    // The id condition selects the one row there is; its argument is what moves the same read onto
    // a prepared statement.
    EXPECT_EQ(MustQuery(textfmt::Sprintf("SELECT v FROM %s WHERE id = ?", table), Args(1)), (Table{{c.want}}))
        << c.type << " over a prepared statement";
  }
}

TEST_F(MysqlDriverTest, LongValuesGrowTheirBuffer) {
  MustExec("CREATE TABLE t (id INT PRIMARY KEY, s LONGTEXT)");
  const std::string small(10, 's');
  const std::string big(100000, 'b');
  // Lengths run 10, 100000, 10, so the buffer has to grow for the second row, and the third must
  // come back with its own short length, without leftovers of the long one.
  MustExec("INSERT INTO t VALUES (1, ?), (2, ?), (3, ?)", Args(small, big, small));
  // Each id is above 0, so the condition filters nothing and serves only to bring in a parameter.
  EXPECT_EQ(MustQuery("SELECT s FROM t WHERE id > ? ORDER BY id", Args(0)), (Table{{small}, {big}, {small}}));
  EXPECT_EQ(MustQuery("SELECT s FROM t ORDER BY id"), (Table{{small}, {big}, {small}}));
}

TEST_F(MysqlDriverTest, ExecReportsInsertIdAndAffectedRows) {
  MustExec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, n INT)");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    // Rows from the first pass would also match n > 1 and spoil the count of 2 below. DELETE does
    // not restart AUTO_INCREMENT, which is why the insert id is only checked to be above 0.
    MustExec("DELETE FROM t");
    auto [ins, err] = prepared ? db_->Exec("INSERT INTO t (n) VALUES (?)", Args(1)) : db_->Exec("INSERT INTO t (n) VALUES (1)");
    ASSERT_FALSE(err) << err.Text();
    auto [id, iderr] = ins.LastInsertId();
    EXPECT_FALSE(iderr);
    EXPECT_GT(id, 0);
    MustExec("INSERT INTO t (n) VALUES (2), (3)");
    // The table holds 1, 2 and 3 here; 2 and 3 match and become 12 and 13, so two rows are
    // affected and the row with 1 stays for the next update.
    auto [upd, uerr] = prepared ? db_->Exec("UPDATE t SET n = n + 10 WHERE n > ?", Args(1))
                                : db_->Exec("UPDATE t SET n = n + 10 WHERE n > 1");
    ASSERT_FALSE(uerr) << uerr.Text();
    EXPECT_EQ(upd.RowsAffected().value, 2);
    // Rows matched but not changed do not count.
    auto [same, serr] = db_->Exec("UPDATE t SET n = 1 WHERE n = ?", Args(1));
    ASSERT_FALSE(serr);
    EXPECT_EQ(same.RowsAffected().value, 0);
  }
}

TEST_F(MysqlDriverTest, StatementErrorsAreFinalAndKeepTheConnection) {
  // The id is taken before the three failures and compared at the end, to prove that none of them
  // made the pool switch connections.
  const std::int64_t before = ConnectionId();
  auto [res, err] = db_->Exec("SELEC 1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kReply);
  EXPECT_FALSE(err.Retryable());
  // Only the start is compared, since the server's message goes on with details of the statement.
  EXPECT_TRUE(err.Text().starts_with("Error 1064 (42000): You have an error in your SQL syntax")) << err.Text();

  auto [rows, qerr] = db_->Query("SELECT * FROM missing WHERE id = ?", Args(1));
  ASSERT_TRUE(qerr);
  EXPECT_EQ(qerr.kind(), errors::Kind::kReply);
  EXPECT_TRUE(qerr.Text().starts_with("Error 1146 (42S02)")) << qerr.Text();

  // Two placeholders and one value: the mismatch is reported as kInvalid with the driver's own
  // text, not as a server reply.
  auto [r2, perr] = db_->Exec("SELECT ?, ?", Args(1));
  ASSERT_TRUE(perr);
  EXPECT_EQ(perr.Text(), "sql: expected 2 arguments, got 1");
  EXPECT_EQ(perr.kind(), errors::Kind::kInvalid);

  EXPECT_EQ(ConnectionId(), before);
  EXPECT_EQ(db_->Stats().open, 1);
}

TEST_F(MysqlDriverTest, ConnectionFailuresTellTheirKindAndHideThePassword) {
  const std::string secret = "Pw-That-Must-Not-Show";
  const testsupport::ClosedPort closed;
  struct Case {
    std::string name;
    std::string dsn;
    errors::Kind kind;
  };
  // A port nobody listens on gives kUnavailable, while a server that answers and refuses gives
  // kReply. The unknown database is tried with the right password, so that the name is the only
  // thing to refuse.
  const Case cases[] = {
      {"server down", textfmt::Sprintf("tm:%s@tcp(%s)/x", secret, closed.Address()), errors::Kind::kUnavailable},
      {"wrong password", textfmt::Sprintf("tm:%s@tcp(%s)/%s", secret, server_->Address(), database_),
       errors::Kind::kReply},
      {"unknown database",
       textfmt::Sprintf("tm:%s@tcp(%s)/no_such_db", testsupport::MariaDB::kPassword, server_->Address()),
       errors::Kind::kReply},
  };
  for (const auto& c : cases) {
    auto [db, err] = Open("mysql", c.dsn);
    ASSERT_FALSE(err) << c.name << ": opening does not connect";
    auto perr = db->Ping();
    ASSERT_TRUE(perr) << c.name;
    EXPECT_EQ(perr.kind(), c.kind) << c.name << ": " << perr.Text();
    EXPECT_EQ(perr.Text().find(secret), std::string::npos) << perr.Text();
    // A connection that failed to come up must not stay counted, or it would use up a place in the
    // pool.
    EXPECT_EQ(db->Stats().open, 0) << c.name;
  }
}

TEST_F(MysqlDriverTest, SilentServerCannotHangTheConnect) {
  // The kernel completes the TCP handshake for connections in the backlog, so connecting succeeds
  // and the client is left waiting for a greeting. The time-out has to cover that wait as well.
  const testsupport::ListeningPort silent(8);  // connections wait in its backlog, never greeted
  ASSERT_TRUE(silent.Listening());
  auto [db, err] = Open("mysql", textfmt::Sprintf("u:p@tcp(%s)/x?timeout=1s", silent.Address()));
  ASSERT_FALSE(err);
  const auto start = std::chrono::steady_clock::now();
  auto perr = db->Ping();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(perr);
  EXPECT_TRUE(perr.Retryable()) << perr.Text();
  // The bound of 8 s lies under the default connect time-out of 10 s, so falling back to the
  // default would fail here, while a slow machine still has room above 1 s.
  EXPECT_LT(took, std::chrono::seconds(8)) << "the 1 s connect time-out was not applied";
}

TEST_F(MysqlDriverTest, ClosingACursorEarlyFreesTheConnection) {
  // With a single connection allowed, a cursor that kept it would leave none for the statement
  // that follows.
  db_->SetMaxOpenConns(1);
  MustExec("CREATE TABLE t (n INT)");
  // seq_1_to_2000 is a virtual table of MariaDB's Sequence engine that yields the numbers 1 to
  // 2000.
  MustExec("INSERT INTO t SELECT seq FROM seq_1_to_2000");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    auto [rows, err] = prepared ? db_->Query("SELECT n FROM t WHERE n > ?", Args(0)) : db_->Query("SELECT n FROM t");
    ASSERT_FALSE(err) << err.Text();
    // One row of 2000 is read, so the cursor is closed with most of its result still pending.
    ASSERT_TRUE(rows.Next());
    EXPECT_FALSE(rows.Close());
    EXPECT_EQ(MustQuery("SELECT COUNT(*) FROM t"), (Table{{"2000"}}));
  }
  {
    // A cursor dropped without Close gives its connection back too.
    auto [rows, err] = db_->Query("SELECT n FROM t");
    ASSERT_TRUE(rows.Next());
  }
  EXPECT_EQ(MustQuery("SELECT 1"), (Table{{"1"}}));
}

TEST_F(MysqlDriverTest, ProcedureResultsLeaveTheConnectionUsable) {
  db_->SetMaxOpenConns(1);
  MustExec("CREATE PROCEDURE p(IN x INT) BEGIN SELECT x AS v, 'ok' AS m; END");
  // A CALL answers with the procedure's result set and then a closing status. Unless both are
  // consumed, the next statement on the same connection fails as out of sync; the limit of one
  // connection makes sure it is the same one.
  MustExec("CALL p(1)");
  MustExec("CALL p(?)", Args(2));
  EXPECT_EQ(MustQuery("CALL p(3)"), (Table{{"3", "ok"}}));
  EXPECT_EQ(MustQuery("CALL p(?)", Args(4)), (Table{{"4", "ok"}}));
  EXPECT_EQ(MustQuery("SELECT 5"), (Table{{"5"}}));
}

// A procedure that fails after its rows: the failure comes with the result
// that follows them, read when the cursor is finished.
TEST_F(MysqlDriverTest, AFailureAfterTheRowsIsNotLost) {
  db_->SetMaxOpenConns(1);
  // SELECT sends its row before SIGNAL raises the error, so the client sees a good result set
  // first and the failure only after it.
  MustExec("CREATE PROCEDURE late(IN x INT) BEGIN SELECT x AS v; SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'late'; END");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "text");
    auto [rows, err] = prepared ? db_->Query("CALL late(?)", Args(1)) : db_->Query("CALL late(1)");
    ASSERT_FALSE(err) << err.Text();
    ASSERT_TRUE(rows.Next());
    // The end of the rows and a failure both make Next return false; Err is what tells them apart.
    EXPECT_FALSE(rows.Next());
    EXPECT_NE(rows.Err().Text().find("late"), std::string::npos) << rows.Err().Text();

    std::int64_t v = 0;
    // QueryRow hands out no cursor to ask for an error, so Scan has to report the late failure
    // even though a row did arrive.
    const Row row = prepared ? db_->QueryRow("CALL late(?)", Args(2)) : db_->QueryRow("CALL late(2)");
    const errors::Error scan_err = row.Scan(v);
    EXPECT_NE(scan_err.Text().find("late"), std::string::npos) << scan_err.Text();
    EXPECT_EQ(MustQuery("SELECT 3"), (Table{{"3"}})) << "the connection stays usable";
  }
}

TEST_F(MysqlDriverTest, QueryWithoutResultSetAndColumnNames) {
  MustExec("CREATE TABLE t (a INT, b INT)");
  // An INSERT sent through Query is not an error; it gives a cursor that has no rows.
  auto [rows, err] = db_->Query("INSERT INTO t VALUES (?, ?)", Args(1, 2));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(rows.Next());
  // Both columns named a must keep their plain names and their order, without a table prefix or
  // merging, and an alias replaces the column's name.
  auto [joined, jerr] = db_->Query("SELECT x.a, y.a, x.b AS renamed FROM t x JOIN t y");
  ASSERT_FALSE(jerr);
  EXPECT_EQ(joined.Columns().value, (std::vector<std::string>{"a", "a", "renamed"}));
  EXPECT_FALSE(joined.Close());
  auto [cols, cerr] = joined.Columns();
  EXPECT_TRUE(cerr) << "columns of a closed cursor";
}

// An idle connection that the server ended is dropped before reuse instead
// of failing the next statement.
TEST_F(MysqlDriverTest, DeadIdleConnectionsAreReplaced) {
  const std::int64_t first = ConnectionId();
  // The KILL goes through server_ and not db_, so the pool gets no error from it and still holds
  // the connection as idle.
  ASSERT_FALSE(server_->Exec(textfmt::Sprintf("KILL %d", first)));
  // Gives the server time to close the killed connection before the pool reaches for it again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::int64_t second = ConnectionId();
  EXPECT_NE(second, first);
  EXPECT_EQ(db_->Stats().open, 1);
}

// Stops its server midway, so it starts one of its own instead of using the fixture's.
TEST(MysqlDriverServerLoss, StoppedServerGivesRetryableErrorsAndDropsTheConnection) {
  auto [server, serr] = testsupport::MariaDB::Start();
  ASSERT_FALSE(serr) << serr.Text();
  auto [db, err] = Open("mysql", server->DSN());
  ASSERT_FALSE(err);
  // The ping leaves an open idle connection behind, the one that Stop then cuts off.
  ASSERT_FALSE(db->Ping());
  server->Stop();
  auto [rows, qerr] = db->Query("SELECT 1");
  ASSERT_TRUE(qerr);
  EXPECT_TRUE(qerr.Retryable()) << qerr.Text();
  EXPECT_EQ(db->Stats().open, 0);
  // No connection is left by now, so this ping has to make a new one, and the refused connect
  // gives kUnavailable.
  auto perr = db->Ping();
  EXPECT_EQ(perr.kind(), errors::Kind::kUnavailable) << perr.Text();
}

}  // namespace
}  // namespace sql
