/*
 * Implements the driver interface over the MySQL C client library: a connection string is parsed
 * into a configuration, a connector opens connections from it, and each connection runs
 * statements. Without arguments a statement goes as plain text; with arguments it is prepared,
 * bound and executed. Query returns rows that are still being read from the server, so the
 * connection stays busy until those rows are closed, and it must outlive them. Failures on an open
 * connection pass through its Fail methods, which translate the library's error and remember
 * whether the connection is still usable.
 */
#include "platform/sql/mysql_driver.h"

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sql/mysql_dsn.h"
#include "platform/sql/mysql_errors.h"
#include "platform/sql/mysql_handles.h"
#include "platform/textfmt/textfmt.h"

namespace sql {
namespace {

using mysqlc::ConnectionHandle;
using mysqlc::ResultHandle;
using mysqlc::StatementHandle;

// Rounds up to whole seconds and gives at least 1: 1500 ms becomes (1500 + 999) / 1000 = 2, and 0
// ms becomes 1. Rounding down would turn 250 ms into 0.
unsigned WholeSeconds(std::chrono::milliseconds d) {
  auto s = (d.count() + 999) / 1000;
  return static_cast<unsigned>(std::max<long long>(s, 1));
}

// The names are copied with their explicit lengths, so they outlive the metadata. Null metadata
// gives an empty list.
std::vector<std::string> ColumnNames(MYSQL_RES* meta) {
  std::vector<std::string> names;
  if (!meta) return names;
  const unsigned n = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  names.reserve(n);
  for (unsigned i = 0; i < n; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
  return names;
}


// A result set without columns (a statement that returns no rows, run as a query).
class MysqlConn final : public Conn {
 public:
  explicit MysqlConn(ConnectionHandle h) : h_(std::move(h)) {}

  errors::Error Ping() override {
    if (mysql_ping(h_.get()) != 0) return Fail();
    return {};
  }

  errors::Result<Result> Exec(std::string_view query, std::span<const Value> args) override;
  errors::Result<std::unique_ptr<RowSource>> Query(std::string_view query,
                                                            std::span<const Value> args) override;

  bool Broken() const override { return broken_; }

  // An idle connection has nothing to read; anything there (the server's
  // goodbye, or the end of the stream) means it is gone.
  bool StillAlive() override {
    if (broken_) return false;
    const int fd = static_cast<int>(mysql_get_socket(h_.get()));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    // With a zero timeout poll returns at once: 0 when nothing is waiting, 1 for data or a
    // hang-up, -1 when poll itself fails. Only 0 counts as alive.
    return poll(&p, 1, 0) == 0;
  }

  MYSQL* raw() const { return h_.get(); }

  // Translates the connection's current error and notes whether it broke it.
  errors::Error Fail() {
    // The library keeps only the latest error, so Fail must run before another call on the same
    // handle replaces it.
    if (mysqlc::BreaksConnection(mysql_errno(h_.get()))) broken_ = true;
    return mysqlc::FromConnection(h_.get());
  }
  // Statement calls record their errors on the statement handle, so a failed mysql_stmt_ call
  // needs this overload.
  errors::Error Fail(MYSQL_STMT* s) {
    if (mysqlc::BreaksConnection(mysql_stmt_errno(s))) broken_ = true;
    return mysqlc::FromStatement(s);
  }

  // Reads and drops the further results of a statement (a procedure's status).
  errors::Error DrainMoreResults() {
    MYSQL* m = h_.get();
    while (mysql_more_results(m)) {
      // Returns 0 when another result is ready, -1 when there are none left and a positive number
      // on failure.
      const int rc = mysql_next_result(m);
      if (rc > 0) return Fail();
      if (rc < 0) break;
      // The temporary handle frees the stored rows at the end of this line. The rows have to be
      // read even though nobody wants them, because the protocol accepts no new command while a
      // result is pending.
      if (mysql_field_count(m) > 0) ResultHandle(mysql_store_result(m));
    }
    return {};
  }

 private:
  errors::Result<StatementHandle> PrepareAndExecute(std::string_view query, std::span<const Value> args);

  ConnectionHandle h_;
  // Set by Fail and never cleared: a broken connection is not repaired, only dropped.
  bool broken_ = false;
};

// Rows of the text protocol, read from the server row by row.
class TextRows final : public RowSource {
 public:
  // columns_ is computed from res_, which works because res_ is declared first and so is
  // initialized first.
  TextRows(MysqlConn* conn, ResultHandle res) : conn_(conn), res_(std::move(res)), columns_(ColumnNames(res_.get())) {
    cells_.resize(columns_.size());
  }
  ~TextRows() override { (void)Close(); }  // Rows closes and reports first; this only frees

  const std::vector<std::string>& Columns() const override { return columns_; }

  bool Next() override {
    if (!res_) return false;
    MYSQL_ROW row = mysql_fetch_row(res_.get());
    // A null row means either the end or a failure; only the connection's error number tells them
    // apart.
    if (!row) {
      if (mysql_errno(conn_->raw()) != 0) err_ = conn_->Fail();
      return false;
    }
    const unsigned long* lengths = mysql_fetch_lengths(res_.get());
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      // A null pointer is SQL NULL, while an empty string has a pointer and length 0. The lengths
      // are needed because a value may contain zero bytes.
      cells_[i] = row[i] ? Cell(std::string_view(row[i], lengths[i])) : Cell();
    }
    return true;
  }

  std::span<const Cell> Values() const override { return cells_; }
  errors::Error Err() const override { return err_; }

  errors::Error Close() override {
    if (!res_) return {};
    // Freeing an unbuffered result reads and discards its remaining rows, which can itself fail,
    // hence the error check after it. Further results can be drained only once this one is gone. A
    // second Close finds no result and does nothing.
    res_.reset();
    if (mysql_errno(conn_->raw()) != 0) return conn_->Fail();
    return conn_->DrainMoreResults();
  }

 private:
  MysqlConn* conn_;
  ResultHandle res_;
  std::vector<std::string> columns_;
  std::vector<Cell> cells_;
  errors::Error err_;
};

// Rows of a prepared statement; every column is fetched as text into a
// buffer that grows when a value does not fit.
class StatementRows final : public RowSource {
 public:
  // The binds hold addresses inside lengths_, nulls_, truncated_ and the buffers, so these vectors
  // get their final size before the first Bind. Only a single column's buffer may grow later.
  StatementRows(MysqlConn* conn, StatementHandle stmt, ResultHandle meta)
      : conn_(conn), stmt_(std::move(stmt)), columns_(ColumnNames(meta.get())) {
    const std::size_t n = columns_.size();
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    binds_.assign(n, MYSQL_BIND{});
    buffers_.resize(n);
    lengths_.assign(n, 0);
    nulls_.assign(n, 0);
    truncated_.assign(n, 0);
    cells_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Starts from the declared length plus one, kept between 64 and 8192 bytes: 10 gives 64, 255
      // gives 256, 65535 gives 8192. A wide column thus doesn't reserve its maximum for rows that
      // may be short.
      buffers_[i].resize(std::clamp<unsigned long>(fields[i].length + 1, 64, 8192));
      Bind(i);
    }
  }
  ~StatementRows() override { (void)Close(); }  // Rows closes and reports first; this only frees

  // Binds the result buffers; false with Err set on failure.
  bool BindAll() {
    if (mysql_stmt_bind_result(stmt_.get(), binds_.data()) != 0) {
      err_ = conn_->Fail(stmt_.get());
      return false;
    }
    return true;
  }

  const std::vector<std::string>& Columns() const override { return columns_; }

  bool Next() override {
    if (!stmt_ || done_) return false;
    const int rc = mysql_stmt_fetch(stmt_.get());
    if (rc == MYSQL_NO_DATA) {
      done_ = true;
      return false;
    }
    // 1 is a failure. MYSQL_DATA_TRUNCATED is not: the row was read, and the loop below fetches
    // the values that did not fit.
    if (rc == 1) {
      err_ = conn_->Fail(stmt_.get());
      done_ = true;
      return false;
    }
    bool rebind = false;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      // The length is that of the whole value, even if the buffer took only part. A 200-byte value
      // in a 64-byte buffer grows it to 201 and is fetched again from offset 0. A value of exactly
      // 64 bytes is also refetched, since one spare byte is kept.
      if (nulls_[i] || lengths_[i] < buffers_[i].size()) continue;
      buffers_[i].resize(lengths_[i] + 1);
      Bind(i);
      if (mysql_stmt_fetch_column(stmt_.get(), &binds_[i], static_cast<unsigned>(i), 0) != 0) {
        err_ = conn_->Fail(stmt_.get());
        done_ = true;
        return false;
      }
      rebind = true;
    }
    // The library works from its own copy of the binds, which still points at the old buffers.
    // Without binding again, the next fetch would write into freed memory.
    if (rebind && !BindAll()) {
      done_ = true;
      return false;
    }
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      cells_[i] = nulls_[i] ? Cell() : Cell(std::string_view(buffers_[i].data(), lengths_[i]));
    }
    return true;
  }

  std::span<const Cell> Values() const override { return cells_; }
  errors::Error Err() const override { return err_; }

  errors::Error Close() override {
    if (!stmt_) return {};
    errors::Error err;
    MYSQL_STMT* s = stmt_.get();
    // Read what is left so that the connection is free for the next statement.
    while (!done_) {
      // Truncation doesn't matter here, since the values are dropped; only the end or a failure
      // stops the loop.
      const int rc = mysql_stmt_fetch(s);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) {
        err = conn_->Fail(s);
        break;
      }
    }
    done_ = true;
    // After a failure nothing more is read, and the statement is just closed below. Otherwise each
    // result is freed before moving to the next.
    if (!err) {
      mysql_stmt_free_result(s);
      while (mysql_stmt_more_results(s)) {
        const int rc = mysql_stmt_next_result(s);
        if (rc > 0) {
          err = conn_->Fail(s);
          break;
        }
        if (rc < 0) break;
        mysql_stmt_free_result(s);
      }
    }
    stmt_.reset();
    return err;
  }

 private:
  // Must be called again whenever buffers_[i] is resized, since resizing can move the data. Asking
  // for a string makes the library convert numbers and dates to text.
  void Bind(std::size_t i) {
    MYSQL_BIND& b = binds_[i];
    b = MYSQL_BIND{};
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = buffers_[i].data();
    b.buffer_length = buffers_[i].size();
    b.length = &lengths_[i];
    b.is_null = &nulls_[i];
    b.error = &truncated_[i];
  }

  MysqlConn* conn_;
  StatementHandle stmt_;
  std::vector<std::string> columns_;
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::vector<char>> buffers_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
  std::vector<my_bool> truncated_;
  std::vector<Cell> cells_;
  errors::Error err_;
  // Set at the end of the rows, after a failed read and by Close, so that no fetch follows any of
  // them.
  bool done_ = false;
};

// Parameter bindings over the values of the caller's list, which outlives them.
struct BoundParams {
  std::vector<MYSQL_BIND> binds;
  // Holds the bools as single bytes the binds can point to. It is sized once, so those addresses
  // stay valid.
  std::vector<signed char> flags;

  explicit BoundParams(std::span<const Value> args) : binds(args.size(), MYSQL_BIND{}), flags(args.size(), 0) {
    // Stands in for the data of an empty value, whose own data() may be null. It is static because
    // the binds are used after this constructor returns.
    static char empty = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The library reads parameter buffers and never writes them.
            if constexpr (std::is_same_v<T, std::monostate>) {
              b.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
              b.buffer_type = MYSQL_TYPE_LONGLONG;
              b.buffer = const_cast<T*>(&v);
              // Both integer types share one 64-bit buffer type, so the sign must be told apart
              // here: otherwise the largest uint64 would be sent as -1.
              b.is_unsigned = std::is_same_v<T, std::uint64_t>;
            } else if constexpr (std::is_same_v<T, double>) {
              b.buffer_type = MYSQL_TYPE_DOUBLE;
              b.buffer = const_cast<double*>(&v);
            } else if constexpr (std::is_same_v<T, bool>) {
              flags[i] = v ? 1 : 0;
              b.buffer_type = MYSQL_TYPE_TINY;
              b.buffer = &flags[i];
            } else {
              b.buffer_type = std::is_same_v<T, std::string> ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
              b.buffer = v.empty() ? static_cast<void*>(&empty)
                                   : static_cast<void*>(const_cast<typename T::value_type*>(v.data()));
              b.buffer_length = v.size();
            }
          },
          args[i].variant());
    }
  }
};

errors::Result<StatementHandle> MysqlConn::PrepareAndExecute(std::string_view query,
                                                                       std::span<const Value> args) {
  StatementHandle stmt(mysql_stmt_init(h_.get()));
  // There is no statement to ask when creating one fails, so the error comes from the connection.
  if (!stmt) return {nullptr, Fail()};
  MYSQL_STMT* s = stmt.get();
  if (mysql_stmt_prepare(s, query.data(), query.size()) != 0) return {nullptr, Fail(s)};
  const unsigned long want = mysql_stmt_param_count(s);
  // Must precede binding: the library reads as many binds as the statement has placeholders and is
  // not told the array's size.
  if (want != args.size()) {
    return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "sql: expected %d arguments, got %d", want, args.size())};
  }
  // Has to live until the execute below, which reads the values through these binds.
  BoundParams params(args);
  if (mysql_stmt_bind_param(s, params.binds.data()) != 0) return {nullptr, Fail(s)};
  if (mysql_stmt_execute(s) != 0) return {nullptr, Fail(s)};
  return {std::move(stmt), errors::Error()};
}

errors::Result<Result> MysqlConn::Exec(std::string_view query, std::span<const Value> args) {
  MYSQL* m = h_.get();
  if (args.empty()) {
    if (mysql_real_query(m, query.data(), query.size()) != 0) return {Result(), Fail()};
    if (mysql_field_count(m) > 0) {
      ResultHandle dropped(mysql_store_result(m));
      if (!dropped && mysql_errno(m) != 0) return {Result(), Fail()};
    }
    // Both numbers belong to the first result and are read before draining, because later results
    // overwrite them.
    const auto affected = static_cast<std::int64_t>(mysql_affected_rows(m));
    const auto id = static_cast<std::int64_t>(mysql_insert_id(m));
    if (auto err = DrainMoreResults()) return {Result(), err};
    return {Result(id, affected), errors::Error()};
  }
  auto [stmt, err] = PrepareAndExecute(query, args);
  if (err) return {Result(), err};
  MYSQL_STMT* s = stmt.get();
  if (mysql_stmt_field_count(s) > 0) {
    // Rows returned by an executed statement are read in full and dropped, leaving the connection
    // ready for what follows.
    if (mysql_stmt_store_result(s) != 0) return {Result(), Fail(s)};
    mysql_stmt_free_result(s);
  }
  const auto affected = static_cast<std::int64_t>(mysql_stmt_affected_rows(s));
  const auto id = static_cast<std::int64_t>(mysql_stmt_insert_id(s));
  while (mysql_stmt_more_results(s)) {
    const int rc = mysql_stmt_next_result(s);
    if (rc > 0) return {Result(), Fail(s)};
    if (rc < 0) break;
    if (mysql_stmt_field_count(s) > 0) {
      mysql_stmt_store_result(s);
      mysql_stmt_free_result(s);
    }
  }
  return {Result(id, affected), errors::Error()};
}

errors::Result<std::unique_ptr<RowSource>> MysqlConn::Query(std::string_view query,
                                                                     std::span<const Value> args) {
  MYSQL* m = h_.get();
  if (args.empty()) {
    if (mysql_real_query(m, query.data(), query.size()) != 0) return {nullptr, Fail()};
    // Leaves the rows on the wire to be fetched one at a time, instead of holding the whole result
    // in memory.
    ResultHandle res(mysql_use_result(m));
    if (!res) {
      // No result is normal for a statement without columns. If columns were announced, or an
      // error is set, it is a failure.
      if (mysql_field_count(m) != 0 || mysql_errno(m) != 0) return {nullptr, Fail()};
      if (auto err = DrainMoreResults()) return {nullptr, err};
      return {std::make_unique<NoRows>(), errors::Error()};
    }
    return {std::make_unique<TextRows>(this, std::move(res)), errors::Error()};
  }
  auto [stmt, err] = PrepareAndExecute(query, args);
  if (err) return {nullptr, err};
  ResultHandle meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) {
    if (mysql_stmt_errno(stmt.get()) != 0) return {nullptr, Fail(stmt.get())};
    return {std::make_unique<NoRows>(), errors::Error()};
  }
  auto rows = std::make_unique<StatementRows>(this, std::move(stmt), std::move(meta));
  if (!rows->BindAll()) {
    errors::Error bind_err = rows->Err();
    return {nullptr, bind_err};
  }
  return {std::move(rows), errors::Error()};
}

class MysqlConnector final : public Connector {
 public:
  explicit MysqlConnector(MysqlConfig cfg) : cfg_(std::move(cfg)) {}

  errors::Result<std::unique_ptr<Conn>> Connect() override {
    // The options below only take effect if set between mysql_init and mysql_real_connect. On each
    // early return the handle closes itself.
    ConnectionHandle h(mysql_init(nullptr));
    if (!h) return {nullptr, errors::Error(errors::Kind::kFailed, "mysql: out of memory")};
    MYSQL* m = h.get();
    const unsigned protocol = MYSQL_PROTOCOL_TCP;  // never a local socket, also for "localhost"
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, cfg_.charset.c_str());
    // Always set, so a configured 0 becomes one second. For the read and write timeouts, 0 leaves
    // the library's default in place.
    const unsigned connect_timeout = WholeSeconds(cfg_.connect_timeout);
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    if (cfg_.read_timeout.count() > 0) {
      const unsigned t = WholeSeconds(cfg_.read_timeout);
      mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &t);
    }
    if (cfg_.write_timeout.count() > 0) {
      const unsigned t = WholeSeconds(cfg_.write_timeout);
      mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &t);
    }
    const my_bool no_reconnect = 0;  // a silent reconnect would lose session state
    mysql_optionsv(m, MYSQL_OPT_RECONNECT, &no_reconnect);
    if (cfg_.tls) {
      if (auto err = SetTls(m)) return {nullptr, err};
    }
    if (!mysql_real_connect(m, cfg_.host.c_str(), cfg_.user.c_str(), cfg_.password.c_str(),
                            cfg_.database.empty() ? nullptr : cfg_.database.c_str(), cfg_.port, nullptr,
                            CLIENT_MULTI_RESULTS)) {
      return {nullptr, mysqlc::FromConnection(m)};
    }
    return {std::make_unique<MysqlConn>(std::move(h)), errors::Error()};
  }

 private:
  // TLS or no connection, the server's certificate checked against the
  // authorities and its name against the host.
  errors::Error SetTls(MYSQL* m) const {
    const my_bool on = 1;
    // The return codes are combined so that one refused option is enough to stop the connection
    // before it is attempted.
    int failed = mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
    failed |= mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    if (!cfg_.tls_ca.empty()) failed |= mysql_optionsv(m, MYSQL_OPT_SSL_CA, cfg_.tls_ca.c_str());
    if (!cfg_.tls_cert.empty()) {
      failed |= mysql_optionsv(m, MYSQL_OPT_SSL_CERT, cfg_.tls_cert.c_str());
      failed |= mysql_optionsv(m, MYSQL_OPT_SSL_KEY, cfg_.tls_key.c_str());
    }
    if (failed != 0) return errors::Error(errors::Kind::kFailed, "mysql: the client library refused the TLS settings");
    return {};
  }

  const MysqlConfig cfg_;
};

class MysqlDriver final : public Driver {
 public:
  MysqlDriver() {
    // Not thread-safe in the library; done once before any connection.
    static std::once_flag once;
    // Connections are reached only through a driver object, so doing this in the constructor puts
    // it ahead of every mysql_init made here.
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
  }

  errors::Result<std::unique_ptr<Connector>> OpenConnector(std::string_view dsn) const override {
    auto [cfg, err] = ParseMysqlDSN(dsn);
    if (err) return {nullptr, err};
    return {std::make_unique<MysqlConnector>(std::move(cfg)), errors::Error()};
  }
};

}  // namespace

std::shared_ptr<const Driver> NewMysqlDriver() { return std::make_shared<MysqlDriver>(); }

}  // namespace sql
