// Stored-procedure calls: their statement text and parameters through a
// recording driver of the access layer, their result shaping through rows
// and results it answers with, their failure against MariaDB (which has no
// EXEC), and the SQL Server driver's registration.
#include "testing/net/ports.h"
#include "db/mssql.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "db/db.h"
#include "db/db_test_support.h"

namespace db {
namespace {

using Text = std::optional<std::string>;

// What the recording driver saw and what it answers with.
struct Script {
  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<sql::Value>>> calls;
  // The insert id comes first, then the row count: by default there is no id and no row was
  // affected.
  sql::Result exec_result{std::nullopt, 0};
  errors::Error error;  // answered to every statement when set
  std::vector<std::string> columns;
  std::vector<std::vector<Text>> rows;
};

// One script serves the whole process, because the driver is registered once and its connections
// have no other link to the running test.
Script& TheScript() {
  static Script script;
  return script;
}

// Answers a query with its own copy of the scripted rows, so a later change to the script does not
// touch a result that is already open.
class ScriptedRows final : public sql::RowSource {
 public:
  ScriptedRows(std::vector<std::string> columns, std::vector<std::vector<Text>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  const std::vector<std::string>& Columns() const override { return columns_; }
  // Rebuilds cells_ for the row at next_, so a span taken from Values is only good until the next
  // call. A missing text becomes a NULL cell, which differs from a cell with empty text.
  bool Next() override {
    if (next_ >= rows_.size()) return false;
    cells_.clear();
    for (const Text& t : rows_[next_]) cells_.push_back(t ? sql::Cell(*t) : sql::Cell());
    ++next_;
    return true;
  }
  std::span<const sql::Cell> Values() const override { return cells_; }
  errors::Error Err() const override { return {}; }
  errors::Error Close() override { return {}; }

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<Text>> rows_;
  std::size_t next_ = 0;
  std::vector<sql::Cell> cells_;
};

// Stands in for a server: each statement is recorded first and then answered from the script,
// where a set error takes precedence over the result or the rows.
class RecordingConn final : public sql::Conn {
 public:
  errors::Error Ping() override { return {}; }
  errors::Result<sql::Result> Exec(std::string_view query, std::span<const sql::Value> args) override {
    Script& s = Record(query, args);
    if (s.error) return {sql::Result(), s.error};
    return {s.exec_result, {}};
  }
  errors::Result<std::unique_ptr<sql::RowSource>> Query(std::string_view query,
                                                                 std::span<const sql::Value> args) override {
    Script& s = Record(query, args);
    if (s.error) return {nullptr, s.error};
    return {std::make_unique<ScriptedRows>(s.columns, s.rows), errors::Error()};
  }
  bool Broken() const override { return false; }

 private:
  // Recording comes before the answer, so failing statements are counted too. The arguments are
  // copied because the span only borrows them from the caller.
  static Script& Record(std::string_view query, std::span<const sql::Value> args) {
    Script& s = TheScript();
    std::lock_guard lock(s.mu);
    s.calls.emplace_back(std::string(query), std::vector<sql::Value>(args.begin(), args.end()));
    return s;
  }
};

class RecordingDriver final : public sql::Driver {
 public:
  // The connection string is ignored, which is why SetUp can open the pool with an empty one.
  errors::Result<std::unique_ptr<sql::Connector>> OpenConnector(std::string_view) const override {
    struct Connector final : sql::Connector {
      errors::Result<std::unique_ptr<sql::Conn>> Connect() override {
        return {std::make_unique<RecordingConn>(), errors::Error()};
      }
    };
    return {std::make_unique<Connector>(), errors::Error()};
  }
};

// Gives each test a cleared script and a handle on a pool of the recording driver.
class ProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static runs the registration once per process, since a name can be registered only once;
    // later tests check the stored outcome.
    static const bool registered = !sql::Register("recording", std::make_shared<RecordingDriver>());
    ASSERT_TRUE(registered);
    Script& s = TheScript();
    s.calls.clear();
    s.exec_result = sql::Result(std::nullopt, 0);
    s.error = {};
    s.columns.clear();
    s.rows.clear();
    auto [pool, err] = sql::Open("recording", "");
    ASSERT_FALSE(err);
    db_.DB = pool;
  }
  Database db_;
};

TEST_F(ProcTest, PlaceholderListDependsOnlyOnTheCount) {
  // A negative count never enters the loop and so gives the same empty list as 0.
  const std::pair<int, const char*> cases[] = {{-2, ""}, {0, ""}, {1, "?"}, {3, "?,?,?"}};
  for (const auto& [n, want] : cases) EXPECT_EQ(db_.GetProcPlaceholder(n), want) << n;
  // The database type must not change the placeholders.
  db_.Type = "mysql";
  EXPECT_EQ(db_.GetProcPlaceholder(2), "?,?");
}

TEST_F(ProcTest, EveryCallSendsExecWithPlaceholdersAndTheParameters) {
  // ProcStatus needs two columns to scan; the other calls may leave this row unread, as only the
  // recorded statement matters here.
  TheScript().columns = {"status", "msg"};
  TheScript().rows = {{"0", "ok"}};
  struct Case {
    const char* op;
    std::function<void(const Database&)> call;
    std::string statement;
    std::vector<sql::Value> params;
  };
  // The parameters come as separate arguments, as a ready vector or not at all. Without any, the
  // statement keeps the space after the name, "EXEC p ".
  const Case cases[] = {
      {"ExecProc", [](const Database& d) { (void)d.ExecProc("p", 7, 8); }, "EXEC p ?,?", {7, 8}},
      {"GetExecProcErr", [](const Database& d) { (void)d.GetExecProcErr("p", "x"); }, "EXEC p ?", {"x"}},
      {"ProcQuery", [](const Database& d) { (void)d.ProcQuery("p", 1, nullptr, 2.5); }, "EXEC p ?,?,?", {1, nullptr, 2.5}},
      {"ProcQueryRow", [](const Database& d) { (void)d.ProcQueryRow("usp_get", true); }, "EXEC usp_get ?", {true}},
      {"ProcStatus", [](const Database& d) { d.ProcStatus("p", 1, 2); }, "EXEC p ?,?", {1, 2}},
      {"ProcSelect", [](const Database& d) { (void)d.ProcSelect("p"); }, "EXEC p ", {}},
      {"ProcSelectOne", [](const Database& d) { (void)d.ProcSelectOne("p", std::vector<sql::Value>{9}); }, "EXEC p ?", {9}},
  };
  for (const auto& c : cases) {
    TheScript().calls.clear();
    c.call(db_);
    // Exactly one recorded statement shows that a procedure call sends nothing besides its EXEC.
    ASSERT_EQ(TheScript().calls.size(), 1u) << c.op;
    EXPECT_EQ(TheScript().calls[0].first, c.statement) << c.op;
    EXPECT_EQ(TheScript().calls[0].second, c.params) << c.op;
  }
}

TEST_F(ProcTest, ExecProcGivesTheInsertIdElseTheRowCount) {
  struct Case {
    const char* name;
    sql::Result result;
    errors::Error error;
    std::int64_t want;
    bool want_error;
  };
  const errors::Error failed(errors::Kind::kReply, "procedure failed");
  // With id 42 and 3 rows the id wins, and without an id the 3 is returned. Without a row count
  // the call gives 0 and an error although id 42 is there, because ExecProc reads the count first.
  const Case cases[] = {
      {"insert id reported", sql::Result(42, 3), {}, 42, false},
      {"no insert id", sql::Result(std::nullopt, 3), {}, 3, false},
      {"no row count", sql::Result(42, std::nullopt), {}, 0, true},
      {"statement fails", sql::Result(42, 3), failed, 0, true},
  };
  for (const auto& c : cases) {
    TheScript().exec_result = c.result;
    TheScript().error = c.error;
    auto [n, err] = db_.ExecProc("p", 1);
    EXPECT_EQ(n, c.want) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.want_error) << c.name;
    // GetExecProcErr runs the procedure again through ExecProc, so the same script must give an
    // equal error.
    EXPECT_EQ(db_.GetExecProcErr("p", 1), err) << c.name;
  }
  TheScript().error = failed;
  EXPECT_EQ(db_.ExecProc("p").err, failed) << "the error comes back unchanged";
}

TEST_F(ProcTest, ProcStatusReadsStatusAndMessageOrGivesMinus99) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::vector<Text>> rows;
    errors::Error error;
    std::int64_t status;
    std::string message;
  };
  // Only the first row counts, so "ignored" never shows up. A negative status such as -3 is a
  // normal answer with its own message, while -99 comes with the text of the statement's or the
  // scan's error.
  const Case cases[] = {
      {"status row", {"status", "msg"}, {{"0", "ok"}, {"1", "ignored"}}, {}, 0, "ok"},
      {"negative status", {"status", "msg"}, {{"-3", "no such club"}}, {}, -3, "no such club"},
      {"no row", {"status", "msg"}, {}, {}, -99, "sql: no rows in result set"},
      {"NULL status",
       {"status", "msg"},
       {{std::nullopt, "ok"}},
       {},
       -99,
       "sql: Scan error on column index 0, name \"status\": converting NULL to int64 is unsupported"},
      {"three columns", {"a", "b", "c"}, {{"1", "x", "y"}}, {}, -99, "sql: expected 3 destination arguments in Scan, not 2"},
      {"statement fails", {}, {}, errors::Error(errors::Kind::kReply, "boom"), -99, "boom"},
  };
  for (const auto& c : cases) {
    TheScript().columns = c.columns;
    TheScript().rows = c.rows;
    TheScript().error = c.error;
    EXPECT_EQ(db_.ProcStatus("p", 1), (std::pair<std::int64_t, std::string>{c.status, c.message})) << c.name;
  }
}

// One script feeds four calls, each of which runs its own query and so starts again at the first
// row.
TEST_F(ProcTest, RowShapedCallsReturnWhatTheirOperationReturns) {
  TheScript().columns = {"id", "name"};
  TheScript().rows = {{"1", "ann"}, {"2", std::nullopt}};
  auto [all, err] = db_.ProcSelect("p");
  ASSERT_FALSE(err);
  ASSERT_EQ(all.size(), 2u);
  // A NULL reads as empty text, so only Exist tells it from a column the row lacks.
  EXPECT_EQ(all[1].Get("name"), "");
  EXPECT_TRUE(all[1].Exist("name"));
  auto [first, ferr] = db_.ProcSelectOne("p");
  ASSERT_FALSE(ferr);
  EXPECT_EQ(first.Get("name"), "ann");
  std::int64_t id = 0;
  std::string name;
  // Scan takes the first row, whose name is not NULL and therefore fits a plain string.
  EXPECT_FALSE(db_.ProcQueryRow("p").Scan(id, name));
  EXPECT_EQ(id, 1);
  auto [rows, qerr] = db_.ProcQuery("p");
  ASSERT_FALSE(qerr);
  int n = 0;
  while (rows.Next()) ++n;
  EXPECT_EQ(n, 2);
}

// Runs the calls through a real server connection instead of the script.
class ProcOnMariaDB : public testsupport::DatabaseTest {};

// Error 1064 is the server's syntax error: it rejects the EXEC text itself, so no procedure "p"
// has to exist or be missing. The failure has to reach the caller through each call's own result
// shape.
TEST_F(ProcOnMariaDB, TheExecFormIsRejectedAndEveryCallReportsIt) {
  auto [n, err] = db_.ExecProc("p", 7, 8);
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.kind(), errors::Kind::kReply);
  EXPECT_TRUE(err.Text().starts_with("Error 1064 (42000)")) << err.Text();
  EXPECT_EQ(db_.GetExecProcErr("p", 7, 8), err);
  auto [status, message] = db_.ProcStatus("p", 1);
  // ProcStatus has no error in its result, so -99 and the message are the only signs of failure.
  EXPECT_EQ(status, -99);
  EXPECT_TRUE(message.starts_with("Error 1064 (42000)")) << message;
  EXPECT_TRUE(db_.ProcSelect("p").err);
  EXPECT_TRUE(db_.ProcSelectOne("p").err);
  EXPECT_TRUE(db_.ProcQuery("p").err);
  // This call returns a row rather than a result with an error, so the failure is asked from the
  // row.
  EXPECT_TRUE(db_.ProcQueryRow("p").Err());
}

// No SQL Server runs here: the driver is followed up to its connection error.
TEST(SqlServerRegistration, BothNamesServeTheDriverFromProcessStart) {
  const testsupport::ClosedPort closed;
  // Finding both names without registering them in this test shows that process start did it.
  for (const char* name : {"mssql", "sqlserver"}) {
    ASSERT_NE(sql::LookupDriver(name), nullptr) << name;
    auto [pool, err] =
        sql::Open(name, textfmt::Sprintf("server=127.0.0.1;port=%d;user id=sa;password=x;connection timeout=2",
                                         closed.Port()));
    // Opening the pool succeeds although the port is closed; the connection is first tried by the
    // procedure call below.
    ASSERT_FALSE(err) << name << ": " << err.Text();
    Database handle{"mssql", pool};
    auto [n, perr] = handle.ExecProc("p", 1);
    EXPECT_EQ(n, 0);
    // An unavailable server is reported as retryable, unlike a statement the server rejected.
    EXPECT_EQ(perr.kind(), errors::Kind::kUnavailable) << perr.Text();
    EXPECT_TRUE(perr.Retryable());
  }
  // The error converts to true here: registering again must fail.
  EXPECT_TRUE(RegisterSqlServerDriver()) << "the names are taken";
}

}  // namespace
}  // namespace db
