/*
 * Turns a procedure name and its parameters into one EXEC statement and hands it to the general
 * statement calls of Database, so procedure calls share their error handling and row shaping.
 * ExecProc reduces the outcome to one number, and ProcStatus reads a status and a message from the
 * first row. The driver must be registered before a pool is opened under either of its names.
 */
#include "db/mssql.h"

#include "db/db.h"
#include "platform/sql/odbc_driver.h"

namespace db {
namespace {

// Two parameters for "p" give "EXEC p ?,?"; with none, the text ends in the space after the name.
std::string ProcStatement(std::string_view name, std::size_t n, const Database& d) {
  std::string statement = "EXEC ";
  statement += name;
  statement += ' ';
  statement += d.GetProcPlaceholder(static_cast<int>(n));
  return statement;
}

}  // namespace

errors::Error RegisterSqlServerDriver() {
  auto driver = sql::NewSqlServerDriver();
  if (auto err = sql::Register("mssql", driver)) return err;
  return sql::Register("sqlserver", driver);
}

std::string Database::GetProcPlaceholder(int n) const {
  std::string placeholders;
  for (int i = 0; i < n; ++i) {
    if (i > 0) placeholders += ',';
    placeholders += '?';
  }
  return placeholders;
}

errors::Result<std::int64_t> Database::ExecProc(std::string_view name, Params params) const {
  auto [res, err] = Exec(ProcStatement(name, params.size(), *this), params);
  if (err) return {0, err};
  // A missing row count fails the call even when an insert id exists.
  auto [affected, aerr] = res.RowsAffected();
  if (aerr) return {0, aerr};
  auto [id, iderr] = res.LastInsertId();
  // A missing insert id is no failure: the row count read before it becomes the result.
  if (iderr) return {affected, errors::Error()};
  return {id, errors::Error()};
}

errors::Error Database::GetExecProcErr(std::string_view name, Params params) const {
  return ExecProc(name, params).err;
}

errors::Result<sql::Rows> Database::ProcQuery(std::string_view name, Params params) const {
  return Query(ProcStatement(name, params.size(), *this), params);
}

sql::Row Database::ProcQueryRow(std::string_view name, Params params) const {
  return QueryRow(ProcStatement(name, params.size(), *this), params);
}

std::pair<std::int64_t, std::string> Database::ProcStatus(std::string_view name, Params params) const {
  std::int64_t status = 0;
  std::string message;
  if (auto err = QueryRow(ProcStatement(name, params.size(), *this), params).Scan(status, message)) {
    // -99 covers a failed statement, a missing row and a failed scan alike; the message then
    // carries the error text.
    return {-99, err.Text()};
  }
  return {status, message};
}

errors::Result<Results> Database::ProcSelect(std::string_view name, Params params) const {
  return Select(ProcStatement(name, params.size(), *this), params);
}

errors::Result<OneRow> Database::ProcSelectOne(std::string_view name, Params params) const {
  return SelectOne(ProcStatement(name, params.size(), *this), params);
}

}  // namespace db
