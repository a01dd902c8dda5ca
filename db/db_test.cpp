// Statements and row maps against a real MariaDB server.
#include "db/db.h"

#include <chrono>

#include "db/db_test_support.h"

namespace db {
namespace {

// Builds an expected row through Set, so the entries may be given in any order.
OneRow RowOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
  OneRow row;
  for (const auto& [k, v] : entries) row.Set(k, v);
  return row;
}

// The tests create tables with the same names and never drop them, so they rely on the fixture to
// give each test an empty database.
class DbTest : public testsupport::DatabaseTest {};

TEST_F(DbTest, SelectGivesEveryRowAsTextInOrder) {
  MustExec("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20) NULL, at DATETIME, "
           "price DECIMAL(6,2))");
  MustExec("INSERT INTO t VALUES (1, 'ann', NULL, '2024-01-02 03:04:05', 1.5), (2, 'bob', '', "
           "'2024-02-03 04:05:06', 20)");
  // DECIMAL(6,2) fixes the scale, so 1.5 and 20 come back as 1.50 and 20.00. The NULL note of ann
  // and the empty one of bob are both expected as empty text.
  const Results want = {
      RowOf({{"id", "1"}, {"name", "ann"}, {"note", ""}, {"at", "2024-01-02 03:04:05"}, {"price", "1.50"}}),
      RowOf({{"id", "2"}, {"name", "bob"}, {"note", ""}, {"at", "2024-02-03 04:05:06"}, {"price", "20.00"}}),
  };
  // A statement with a bound parameter must give the same text as one without, for dates and
  // decimals as well.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "with parameters" : "without parameters");
    auto [rows, err] = prepared ? db_.Select("SELECT * FROM t WHERE id >= ? ORDER BY id", 1)
                                : db_.Select("SELECT * FROM t ORDER BY id");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(rows, want);
  }
  // Descending order puts id 2 first, so SelectOne must return the second expected row.
  auto [first, err] = db_.SelectOne("SELECT * FROM t ORDER BY id DESC");
  ASSERT_FALSE(err);
  EXPECT_EQ(first, want[1]);

  // NULL and empty text read the same; a missing column differs only in Exist.
  const OneRow& ann = want[0];
  EXPECT_TRUE(ann.Exist("note"));
  EXPECT_EQ(ann.Get("note"), "");
  EXPECT_FALSE(ann.Exist("missing"));
  EXPECT_EQ(ann.Get("missing"), "");
}

TEST_F(DbTest, NoRowsIsAnEmptyResultNotAnError) {
  MustExec("CREATE TABLE t (id INT)");
  auto [rows, err] = db_.Select("SELECT * FROM t WHERE id = ?", 7);
  EXPECT_FALSE(err);
  EXPECT_TRUE(rows.empty());
  auto [row, rerr] = db_.SelectOne("SELECT * FROM t");
  EXPECT_FALSE(rerr);
  EXPECT_TRUE(row.empty());
  // A column the row does not have reads as 0, so a caller that must tell "no row" from a stored 0
  // has to ask empty() first.
  EXPECT_EQ(row.GetInt("id"), 0);
}

TEST_F(DbTest, TheLaterOfTwoColumnsWithOneNameWins) {
  MustExec("CREATE TABLE a (id INT, v VARCHAR(10))");
  MustExec("CREATE TABLE b (id INT, v VARCHAR(10))");
  MustExec("INSERT INTO a VALUES (1, 'from-a')");
  MustExec("INSERT INTO b VALUES (1, 'from-b')");
  // The columns arrive as v, v, id, id. Select sorts the names stably into id(2), id(3), v(0),
  // v(1) and lets a repeated name take the later column, so v is read from column 1, "from-b".
  auto [rows, err] = db_.Select("SELECT a.v, b.v, a.id, b.id FROM a JOIN b ON a.id = b.id");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(rows, (Results{RowOf({{"id", "1"}, {"v", "from-b"}})}));
  // With the two swapped a.v comes last and wins: the position in the select list decides, not the
  // order of the join.
  auto [flipped, ferr] = db_.Select("SELECT b.v, a.v FROM a JOIN b ON a.id = b.id WHERE a.id = ?", 1);
  ASSERT_FALSE(ferr);
  EXPECT_EQ(flipped, (Results{RowOf({{"v", "from-a"}})}));
}

TEST_F(DbTest, WritesReportIdsAndCountsOrMinusOne) {
  MustExec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, n INT)");
  auto [first, err] = db_.Insert("INSERT INTO t (n) VALUES (?)", 10);
  ASSERT_FALSE(err);
  auto [second, err2] = db_.Insert("INSERT INTO t (n) VALUES (?)", 20);
  ASSERT_FALSE(err2);
  EXPECT_EQ(second, first + 1);
  MustExec("INSERT INTO t (n) VALUES (30)");
  // Of the values 10, 20 and 30 two are at least 20, so two rows change.
  EXPECT_EQ(db_.Update("UPDATE t SET n = n + 1 WHERE n >= ?", 20), (errors::Result<std::int64_t>{2, {}}));
  // Matching no row is a count of 0 without an error; -1 is kept for failures.
  EXPECT_EQ(db_.Update("UPDATE t SET n = 0 WHERE n = ?", 999).value, 0);
  EXPECT_EQ(db_.Delete("DELETE FROM t WHERE id = ?", first), (errors::Result<std::int64_t>{1, {}}));

  using Op = errors::Result<std::int64_t> (Database::*)(std::string_view, Params) const;
  // The type Op picks the overload taking Params out of each set, which also holds a variadic
  // template.
  const std::pair<const char*, Op> writes[] = {
      {"Insert", &Database::Insert}, {"Update", &Database::Update}, {"Delete", &Database::Delete}};
  for (const auto& [name, op] : writes) {
    // The statement fails in Exec, before an insert id or a row count is read, so the same UPDATE
    // serves for all three. Error 1146 is the server's report of an unknown table.
    auto [n, werr] = (db_.*op)("UPDATE nosuch SET n = 1", {});
    EXPECT_EQ(n, -1) << name;
    EXPECT_EQ(werr.kind(), errors::Kind::kReply) << name;
    EXPECT_TRUE(werr.Text().starts_with("Error 1146 (42S02)")) << werr.Text();
  }
}

TEST_F(DbTest, ExecQueryAndQueryRowPassThrough) {
  MustExec("CREATE TABLE t (id INT, name VARCHAR(10))");
  auto [res, err] = db_.Exec("INSERT INTO t VALUES (?, ?), (?, ?)", 1, "a", 2, "b");
  ASSERT_FALSE(err);
  EXPECT_EQ(res.RowsAffected().value, 2);
  {
    auto [rows, qerr] = db_.Query("SELECT name FROM t ORDER BY id");
    ASSERT_FALSE(qerr);
    ASSERT_TRUE(rows.Next());
    std::string name;
    ASSERT_FALSE(rows.Scan(name));
    EXPECT_EQ(name, "a");
  }  // the unread rest is dropped with the cursor
  std::string name;
  EXPECT_FALSE(db_.QueryRow("SELECT name FROM t WHERE id = ?", 2).Scan(name));
  EXPECT_EQ(name, "b");
  // QueryRow returns no error of its own: both a missing row and a statement the server rejects
  // show up only at Scan, and IsNoRows tells the first from the second.
  sql::Row missing = db_.QueryRow("SELECT name FROM t WHERE id = ?", 3);
  EXPECT_TRUE(sql::IsNoRows(missing.Scan(name)));
  sql::Row broken = db_.QueryRow("SELEC name");
  EXPECT_EQ(broken.Scan(name).kind(), errors::Kind::kReply);
}

// A failure part-way through the rows is reported, not passed off as a
// shorter result.
TEST_F(DbTest, AFailureAmongTheRowsIsAFailure) {
  // seq_1_to_2000 is a virtual table of MariaDB's sequence engine. At row 1000 the subquery yields
  // two rows where one is allowed, which is error 1242, so the failure comes after good rows.
  // Select must drop those it has collected and return the error with an empty result.
  const char* query = "SELECT seq, IF(seq = 1000, (SELECT 1 UNION SELECT 2), 0) AS x FROM seq_1_to_2000";
  auto [rows, err] = db_.Select(query);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("Error 1242 (21000)")) << err.Text();
  EXPECT_TRUE(rows.empty());
  auto [one, oerr] = db_.SelectOne(query);
  EXPECT_TRUE(oerr);
  EXPECT_TRUE(one.empty());
}

TEST_F(DbTest, LongStatementsAreNotCutShort) {
  // Keeps one statement running for 1.5 seconds, so a shorter time limit on the way to the server
  // would show up here.
  auto [row, err] = db_.SelectOne("SELECT SLEEP(?) AS slept", 1.5);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(row.Get("slept"), "0") << "SLEEP gives 0 when it was not interrupted";
}

// Needs no server: pool() refuses a handle whose DB is null before anything is sent. The value
// beside the error differs by operation, -1 for Insert, 0 for ExecProc and -99 for ProcStatus,
// while Close has nothing to close and reports no error.
TEST(DbHandle, WithoutAPoolEveryOperationFails) {
  const Database none;
  EXPECT_EQ(none.Exec("SELECT 1").err.kind(), errors::Kind::kState);
  EXPECT_EQ(none.Insert("SELECT 1").value, -1);
  EXPECT_TRUE(none.Select("SELECT 1").err);
  EXPECT_TRUE(none.QueryRow("SELECT 1").Err());
  EXPECT_EQ(none.ExecProc("p").value, 0);
  EXPECT_EQ(none.ProcStatus("p").first, -99);
  EXPECT_FALSE(none.Close());
}

TEST(OneRowOps, ReadAndWriteColumns) {
  // The value of big is 2^53 + 1, which a double cannot hold, so a conversion by way of floating
  // point would be off by one. "12abc" must give 0 and not 12: the whole text has to be a number.
  OneRow row = RowOf({{"neg", "-7"}, {"bad", "12abc"}, {"big", "9007199254740993"}, {"empty", ""}});
  EXPECT_EQ(row.GetInt("neg"), -7);
  EXPECT_EQ(row.GetInt("bad"), 0);
  EXPECT_EQ(row.GetInt("missing"), 0);
  EXPECT_EQ(row.GetInt("empty"), 0);
  EXPECT_EQ(row.GetInt64("big"), 9007199254740993);
  row.Set("neg", "8");
  row.Set("new", "x");
  EXPECT_EQ(row.GetInt("neg"), 8);
  // The columns print in ascending order of their names, not in the order they were set.
  EXPECT_EQ(textfmt::Sprintf("%v", row), "map[bad:12abc big:9007199254740993 empty: neg:8 new:x]");
  EXPECT_EQ(textfmt::Sprintf("%v", OneRow()), "map[]");
}

TEST(Atoi, AcceptedFormsAndDefaults) {
  // The two extremes of the 64-bit range parse, and one past the maximum falls back to 0 instead
  // of being clamped. Atoi is held to the same results as Atoi64.
  const std::pair<const char*, std::int64_t> forms[] = {
      {"8", 8}, {"-8", -8}, {"+8", 8}, {"0042", 42}, {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      // Failures fall back to 0 without a default.
      {"", 0}, {" 5", 0}, {"5 ", 0}, {"5.0", 0}, {"1e3", 0}, {"x", 0}, {"+", 0}, {"--5", 0}, {"0x1F", 0},
      {"9223372036854775808", 0}, {"1_000", 0},
  };
  for (const auto& [text, want] : forms) {
    EXPECT_EQ(Atoi(text), want) << text;
    EXPECT_EQ(Atoi64(text), want) << text;
  }
  // The default counts only when parsing fails, and of several the first is taken; an empty list
  // leaves 0.
  EXPECT_EQ(Atoi("x", 5), 5);
  EXPECT_EQ(Atoi("8", 5), 8);
  EXPECT_EQ(Atoi("x", 5, 9), 5);
  EXPECT_EQ(Atoi("x", {5, 9}), 5);
  EXPECT_EQ(Atoi("x", {}), 0);
  EXPECT_EQ(Atoi64("x", std::int64_t{1} << 40), std::int64_t{1} << 40);
  EXPECT_EQ(Atoi64("", {-3}), -3);
}

}  // namespace
}  // namespace db
