/*
 * Runs SQL through the ODBC C API, behind the Driver, Connector, Conn and RowSource interfaces. A
 * driver checks its connection string and makes one environment, which the connector and the
 * connections opened from it share. A connection runs a query on a fresh statement handle, with
 * the arguments bound to its placeholders. Exec then walks the results for a row count, while
 * Query hands the statement over to a row source that fetches on demand. Diagnostics are read from
 * the failed handle before it is freed, and a connection-breaking state sets a flag that tells the
 * pool not to keep the connection.
 */
#include "platform/sql/odbc_driver.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sql/odbc_errors.h"
#include "platform/sql/odbc_handles.h"
#include "platform/textfmt/textfmt.h"

#ifndef TM_FREETDS_DRIVER
// Used unless the build defines another driver; it ends up as the DRIVER value of the connection
// string.
#define TM_FREETDS_DRIVER "FreeTDS"
#endif

namespace sql {
namespace {

using odbc::DbcHandle;
using odbc::EnvHandle;
using odbc::StmtHandle;

// ODBC takes non-const text, hence the cast. The view need not end in a zero byte, so callers must
// pass its length along and never SQL_NTS.
SQLCHAR* Text(std::string_view s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.data())); }

bool IsBinary(SQLSMALLINT type) {
  return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}


// Owns the ODBC environment handle. It is shared because connections may live longer than the
// connector that opened them, and ODBC needs the environment for as long as a connection on it
// exists.
class Environment {
 public:
  static errors::Result<std::shared_ptr<Environment>> Make() {
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
      return {nullptr, errors::Error(errors::Kind::kFailed, "odbc: cannot allocate an environment")};
    }
    auto env = std::make_shared<Environment>(EnvHandle(h));
    // The version must be set before a connection is allocated on this environment; ODBC refuses
    // the allocation otherwise.
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return {env, errors::Error()};
  }
  explicit Environment(EnvHandle h) : h_(std::move(h)) {}
  SQLHANDLE get() const { return h_.get(); }

 private:
  EnvHandle h_;
};

// Parameter bindings over the caller's values, which outlive the execution.
class BoundParams {
 public:
  errors::Error Bind(SQLHANDLE stmt, std::span<const Value> args) {
    // Both vectors get their full size before the loop, because the driver keeps pointers to their
    // elements until execution and a later growth would move them. For the same reason this object
    // must live until SQLExecDirect has returned.
    indicators_.assign(args.size(), 0);
    bits_.assign(args.size(), 0);
    for (std::size_t i = 0; i < args.size(); ++i) {
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLLEN* ind = &indicators_[i];
      SQLRETURN rc = SQL_SUCCESS;
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The driver reads parameter buffers and never writes them.
            if constexpr (std::is_same_v<T, std::monostate>) {
              *ind = SQL_NULL_DATA;
              // A null carries no type of its own, so it goes as a one-character VARCHAR without a
              // buffer; the indicator alone makes it NULL.
              rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, ind);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                    const_cast<std::int64_t*>(&v), 0, ind);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
              // The largest value, 18446744073709551615, has 20 digits and does not fit a signed
              // BIGINT, so the SQL type is a NUMERIC of precision 20 and scale 0.
              rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_UBIGINT, SQL_NUMERIC, 20, 0,
                                    const_cast<std::uint64_t*>(&v), 0, ind);
            } else if constexpr (std::is_same_v<T, double>) {
              rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                                    const_cast<double*>(&v), 0, ind);
            } else if constexpr (std::is_same_v<T, bool>) {
              // SQL_C_BIT reads an unsigned char holding 0 or 1, so the bool is copied into a slot
              // that stays in place until the execution.
              bits_[i] = v ? 1 : 0;
              rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &bits_[i], 0, ind);
            } else {
              constexpr bool text = std::is_same_v<T, std::string>;
              const auto size = static_cast<SQLULEN>(v.size());
              // Sizes up to 8000 bytes go as the VAR types and larger ones as the LONG types: 8000
              // gives SQL_VARCHAR, 8001 gives SQL_LONGVARCHAR.
              const SQLSMALLINT sql_type = text ? (size > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR)
                                                : (size > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY);
              *ind = static_cast<SQLLEN>(v.size());
              // An empty vector may have a null data(), so empty values point at this byte
              // instead. The indicator stays 0, which makes the value empty and not NULL, and the
              // column size is given as 1.
              static char empty = 0;
              void* data = v.empty() ? static_cast<void*>(&empty)
                                     : static_cast<void*>(const_cast<typename T::value_type*>(v.data()));
              rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, text ? SQL_C_CHAR : SQL_C_BINARY, sql_type,
                                    size == 0 ? 1 : size, 0, data, static_cast<SQLLEN>(v.size()), ind);
            }
          },
          args[i].variant());
      if (!SQL_SUCCEEDED(rc)) return odbc::Diagnose(SQL_HANDLE_STMT, stmt, "binding a parameter").error;
    }
    return {};
  }

 private:
  std::vector<SQLLEN> indicators_;
  std::vector<unsigned char> bits_;
};

// One connection, used by one caller at a time: broken_ has no lock. The flag is only ever set,
// never cleared, so a broken connection stays broken.
class OdbcConn final : public Conn {
 public:
  OdbcConn(std::shared_ptr<Environment> env, DbcHandle dbc) : env_(std::move(env)), dbc_(std::move(dbc)) {}

  errors::Error Ping() override {
    auto [stmt, err] = Run("SELECT 1", {});
    return err;
  }

  // Reads through to SQL_NO_DATA, so an error in a later statement of a batch or procedure is
  // reported too. With counts of 3, -1 and 2 the result is 2, since -1 means that no count is
  // available.
  errors::Result<Result> Exec(std::string_view query, std::span<const Value> args) override {
    auto [stmt, err] = Run(query, args);
    if (err) return {Result(), err};
    // The count of the last result that reports one; procedures may give several.
    std::int64_t affected = 0;
    for (;;) {
      SQLLEN n = -1;
      if (SQL_SUCCEEDED(SQLRowCount(stmt.get(), &n)) && n >= 0) affected = n;
      const SQLRETURN rc = SQLMoreResults(stmt.get());
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return {Result(), Fail(stmt.get(), "reading the results")};
    }
    return {Result(std::nullopt, affected), errors::Error()};
  }

  errors::Result<std::unique_ptr<RowSource>> Query(std::string_view query,
                                                            std::span<const Value> args) override;

  bool Broken() const override { return broken_; }

  // Asks the driver for its own view of the connection and sends no query. If the driver does not
  // support the attribute, the flag left by earlier errors decides.
  bool StillAlive() override {
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr))) {
      return dead != SQL_CD_TRUE;
    }
    return !broken_;
  }

  // Public because OdbcRows reports its fetch errors here too, so that a connection lost in the
  // middle of the rows is also marked broken. The statement must still be allocated, as its
  // diagnostics go with it.
  errors::Error Fail(SQLHANDLE stmt, std::string_view what) {
    auto d = odbc::Diagnose(SQL_HANDLE_STMT, stmt, what);
    if (odbc::StateBreaksConnection(d.sqlstate)) broken_ = true;
    return d.error;
  }

 private:
  // Allocates a statement, binds args and runs query.
  errors::Result<StmtHandle> Run(std::string_view query, std::span<const Value> args) {
    SQLHANDLE raw = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), &raw))) {
      // There is no statement to ask yet, so the diagnostics come from the connection handle, and
      // the flag is set here because Fail reads statements only.
      auto d = odbc::Diagnose(SQL_HANDLE_DBC, dbc_.get(), "allocating a statement");
      if (odbc::StateBreaksConnection(d.sqlstate)) broken_ = true;
      return {StmtHandle(), d.error};
    }
    // Owned from here on, so the early returns below free the statement.
    StmtHandle stmt(raw);
    BoundParams params;
    if (auto err = params.Bind(raw, args)) return {StmtHandle(), err};
    const SQLRETURN rc = SQLExecDirect(raw, Text(query), static_cast<SQLINTEGER>(query.size()));
    // SQL_NO_DATA is no failure here: ODBC 3 returns it for an UPDATE or DELETE that matched no
    // row.
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) return {StmtHandle(), Fail(raw, "running a statement")};
    SQLFreeStmt(raw, SQL_RESET_PARAMS);  // the bound values die with this call
    return {std::move(stmt), errors::Error()};
  }

  // Members are destroyed in reverse order, so env_ has to stay declared above dbc_.
  std::shared_ptr<Environment> env_;  // outlives the connection
  DbcHandle dbc_;
  bool broken_ = false;
};

// Walks one result set, forward only. It owns the statement but only borrows the connection, which
// therefore has to outlive it; DB::Query sees to that by giving Rows the lease together with this
// source.
class OdbcRows final : public RowSource {
 public:
  OdbcRows(OdbcConn* conn, StmtHandle stmt, SQLSMALLINT count) : conn_(conn), stmt_(std::move(stmt)) {
    // ODBC numbers columns from 1, while the vectors start at 0. A name longer than 511 bytes is
    // cut to fit the buffer with its ending zero.
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLCHAR name[512] = {};
      SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_.get(), i, name, sizeof(name), &name_len, &type, &size, &digits, &nullable);
      columns_.emplace_back(reinterpret_cast<const char*>(name));
      binary_.push_back(IsBinary(type));
    }
    buffers_.resize(columns_.size());
    cells_.resize(columns_.size());
  }
  ~OdbcRows() override { (void)Close(); }  // Rows closes and reports first; this only frees

  const std::vector<std::string>& Columns() const override { return columns_; }

  // Returns false both at the end and on an error; Err() tells them apart. done_ keeps later calls
  // from fetching again after either one.
  bool Next() override {
    if (!stmt_ || done_) return false;
    const SQLRETURN rc = SQLFetch(stmt_.get());
    if (rc == SQL_NO_DATA) {
      done_ = true;
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
      err_ = conn_->Fail(stmt_.get(), "fetching a row");
      done_ = true;
      return false;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      bool null = false;
      if (!Read(i, null)) {
        done_ = true;
        return false;
      }
      // The text sits in buffers_[i], which the following Next() clears and fills again.
      cells_[i] = null ? Cell() : Cell(std::string_view(buffers_[i]));
    }
    return true;
  }

  std::span<const Cell> Values() const override { return cells_; }
  errors::Error Err() const override { return err_; }

  // May be called more than once: the first call resets stmt_, so later ones, the destructor's
  // included, return at once, and Next() returns false from then on.
  errors::Error Close() override {
    if (!stmt_) return {};
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    while (SQL_SUCCEEDED(SQLMoreResults(stmt_.get()))) {
    }
    stmt_.reset();
    return {};
  }

 private:
  // Reads column i whole, in chunks.
  bool Read(std::size_t i, bool& null) {
    std::string& out = buffers_[i];
    out.clear();
    const SQLSMALLINT ctype = binary_[i] ? SQL_C_BINARY : SQL_C_CHAR;
    // For text the driver ends each chunk with a zero byte, which takes one byte of the buffer and
    // must not reach the value; binary chunks have none.
    const SQLLEN terminator = binary_[i] ? 0 : 1;
    char chunk[4096];
    for (;;) {
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(stmt_.get(), static_cast<SQLUSMALLINT>(i + 1), ctype, chunk, sizeof(chunk), &ind);
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) {
        err_ = conn_->Fail(stmt_.get(), "reading a column");
        return false;
      }
      if (ind == SQL_NULL_DATA) {
        null = true;
        return true;
      }
      const SQLLEN room = static_cast<SQLLEN>(sizeof(chunk)) - terminator;
      // The indicator holds the bytes left before this call, not the bytes delivered. A text of
      // 10000 bytes reports 10000, then 5905, then 1810, and adds 4095, 4095 and 1810. A text of
      // exactly 4095 bytes fits and ends at the first call.
      if (ind == SQL_NO_TOTAL || ind > room) {
        out.append(chunk, static_cast<std::size_t>(room));  // a full chunk; more follows
        continue;
      }
      out.append(chunk, static_cast<std::size_t>(ind));
      return true;
    }
  }

  OdbcConn* conn_;
  StmtHandle stmt_;
  std::vector<std::string> columns_;
  std::vector<bool> binary_;
  std::vector<std::string> buffers_;
  std::vector<Cell> cells_;
  errors::Error err_;
  bool done_ = false;
};

// Defined down here because it creates OdbcRows, which in turn needs the full OdbcConn to call
// Fail.
errors::Result<std::unique_ptr<RowSource>> OdbcConn::Query(std::string_view query,
                                                                    std::span<const Value> args) {
  auto [stmt, err] = Run(query, args);
  if (err) return {nullptr, err};
  // Skip the row counts in front of the first result with columns.
  for (;;) {
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt.get(), &count);
    if (count > 0) return {std::make_unique<OdbcRows>(this, std::move(stmt), count), errors::Error()};
    const SQLRETURN rc = SQLMoreResults(stmt.get());
    // No result had columns, as with a plain UPDATE: the caller gets an empty source, not an
    // error.
    if (rc == SQL_NO_DATA) return {std::make_unique<NoRows>(), errors::Error()};
    if (!SQL_SUCCEEDED(rc)) return {nullptr, Fail(stmt.get(), "reading the results")};
  }
}

// Keeps what is needed to open connections again and again. Connect changes no member, so the pool
// can call it without holding its lock.
class OdbcConnector final : public Connector {
 public:
  OdbcConnector(std::shared_ptr<Environment> env, std::string connection, std::chrono::seconds login_timeout)
      : env_(std::move(env)), connection_(std::move(connection)), login_timeout_(login_timeout) {}

  errors::Result<std::unique_ptr<Conn>> Connect() override {
    SQLHANDLE raw = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_->get(), &raw))) {
      return {nullptr, odbc::Diagnose(SQL_HANDLE_ENV, env_->get(), "allocating a connection").error};
    }
    DbcHandle dbc(raw);
    // Has to be set before connecting to take effect. ODBC passes integer attributes in the
    // pointer argument itself, hence the casts.
    SQLSetConnectAttr(raw, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(login_timeout_.count())), 0);
    // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of opening a dialog.
    const SQLRETURN rc = SQLDriverConnect(raw, nullptr, Text(connection_), static_cast<SQLSMALLINT>(connection_.size()),
                                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) return {nullptr, odbc::Diagnose(SQL_HANDLE_DBC, raw, "connecting").error};
    // Done only after a successful connect, because ODBC wants a connected handle disconnected
    // before it is freed.
    dbc.MarkConnected();
    return {std::make_unique<OdbcConn>(env_, std::move(dbc)), errors::Error()};
  }

 private:
  std::shared_ptr<Environment> env_;
  const std::string connection_;  // holds the password: never printed
  const std::chrono::seconds login_timeout_;
};

class OdbcDriver final : public Driver {
 public:
  // Does not contact the server; a wrong host or password shows up only in Connect(). The login
  // timeout is fixed at 10 seconds here.
  errors::Result<std::unique_ptr<Connector>> OpenConnector(std::string_view dsn) const override {
    if (dsn.empty()) return {nullptr, errors::Error(errors::Kind::kInvalid, "odbc: empty connection string")};
    auto [env, err] = Environment::Make();
    if (err) return {nullptr, err};
    return {std::make_unique<OdbcConnector>(env, std::string(dsn), std::chrono::seconds(10)), errors::Error()};
  }
};

class SqlServerDriver final : public Driver {
 public:
  // Parses first, so a bad connection string is reported before any ODBC handle is allocated. The
  // timeout goes in separately, as a connection attribute.
  errors::Result<std::unique_ptr<Connector>> OpenConnector(std::string_view dsn) const override {
    auto [cfg, err] = ParseSqlServerDSN(dsn);
    if (err) return {nullptr, err};
    auto [env, eerr] = Environment::Make();
    if (eerr) return {nullptr, eerr};
    return {std::make_unique<OdbcConnector>(env, SqlServerOdbcString(cfg, TM_FREETDS_DRIVER), cfg.connect_timeout),
            errors::Error()};
  }
};

}  // namespace

std::shared_ptr<const Driver> NewOdbcDriver() { return std::make_shared<OdbcDriver>(); }

std::shared_ptr<const Driver> NewSqlServerDriver() { return std::make_shared<SqlServerDriver>(); }

}  // namespace sql
