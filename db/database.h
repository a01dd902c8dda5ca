// The database handle: a connection pool with statement operations and row
// maps, and the process's main handle.
//
// Every operation takes its parameters after the statement text, as C++
// values (Exec("... WHERE id = ?", 7)) or as one list of sql::Value; they are
// bound to the statement's placeholders, never spliced into its text. No
// operation logs, retries or sets a deadline: errors are returned.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/utils.h"
#include "platform/errors/errors.h"
#include "platform/sql/pool.h"
#include "platform/sql/value.h"

namespace db {

using Params = std::span<const sql::Value>;

// The database handle. It shares its pool with its copies; closing one
// closes the pool for all.
struct Database {
  std::string Type;  // left empty by the pools of this worker; read by nothing here
  std::shared_ptr<sql::DB> DB;

  // Closes the pool.
  errors::Error Close() const;

  // ---- statements and row maps ----
  errors::Result<sql::Result> Exec(std::string_view statement, Params params) const;
  // The caller reads and closes the cursor (it closes itself when destroyed).
  errors::Result<sql::Rows> Query(std::string_view statement, Params params) const;
  // The error shows when the row is scanned.
  sql::Row QueryRow(std::string_view statement, Params params) const;
  // The last insert id, or -1 with the error.
  errors::Result<std::int64_t> Insert(std::string_view statement, Params params) const;
  // The rows affected, or -1 with the error.
  errors::Result<std::int64_t> Update(std::string_view statement, Params params) const;
  errors::Result<std::int64_t> Delete(std::string_view statement, Params params) const;
  // Every row as a OneRow: NULL as empty text, the later of two columns of
  // the same name wins.
  errors::Result<Results> Select(std::string_view statement, Params params) const;
  // The first row of Select, or an empty row.
  errors::Result<OneRow> SelectOne(std::string_view statement, Params params) const;

  template <sql::Bindable... A>
  errors::Result<sql::Result> Exec(std::string_view statement, const A&... params) const {
    return Exec(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<sql::Rows> Query(std::string_view statement, const A&... params) const {
    return Query(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  sql::Row QueryRow(std::string_view statement, const A&... params) const {
    return QueryRow(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<std::int64_t> Insert(std::string_view statement, const A&... params) const {
    return Insert(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<std::int64_t> Update(std::string_view statement, const A&... params) const {
    return Update(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<std::int64_t> Delete(std::string_view statement, const A&... params) const {
    return Delete(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<Results> Select(std::string_view statement, const A&... params) const {
    return Select(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<OneRow> SelectOne(std::string_view statement, const A&... params) const {
    return SelectOne(statement, Params(sql::Args(params...)));
  }

  // ---- reflective query (defined in db/query2.h) ----
  // Fills *dest, a std::vector of a record type with a field table, from the
  // rows: each column goes to the field whose "sql" tag is the column's name.
  // Errors before any statement runs: "is not pointer" (dest is no pointer),
  // "is not slice pointer" (it points to no std::vector), "is not struct
  // slice pointer" (the vector's elements are no records). On success *dest
  // holds exactly the rows; on failure it is untouched.
  template <class Dest, sql::Bindable... A>
  errors::Error Query2(std::string_view statement, Dest&& dest, const A&... params) const;

  // ---- stored procedures: "EXEC name ?,?" ----
  // n "?" joined by ","; empty for n <= 0.
  std::string GetProcPlaceholder(int n) const;
  // The insert id when the driver reports one, else the rows affected; 0 with the error.
  errors::Result<std::int64_t> ExecProc(std::string_view name, Params params) const;
  errors::Error GetExecProcErr(std::string_view name, Params params) const;
  errors::Result<sql::Rows> ProcQuery(std::string_view name, Params params) const;
  sql::Row ProcQueryRow(std::string_view name, Params params) const;
  // The status and message of the procedure's first row; -99 and the error's
  // text on any failure.
  std::pair<std::int64_t, std::string> ProcStatus(std::string_view name, Params params) const;
  errors::Result<Results> ProcSelect(std::string_view name, Params params) const;
  errors::Result<OneRow> ProcSelectOne(std::string_view name, Params params) const;

  template <sql::Bindable... A>
  errors::Result<std::int64_t> ExecProc(std::string_view name, const A&... params) const {
    return ExecProc(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Error GetExecProcErr(std::string_view name, const A&... params) const {
    return GetExecProcErr(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<sql::Rows> ProcQuery(std::string_view name, const A&... params) const {
    return ProcQuery(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  sql::Row ProcQueryRow(std::string_view name, const A&... params) const {
    return ProcQueryRow(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<std::int64_t, std::string> ProcStatus(std::string_view name, const A&... params) const {
    return ProcStatus(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<Results> ProcSelect(std::string_view name, const A&... params) const {
    return ProcSelect(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Result<OneRow> ProcSelectOne(std::string_view name, const A&... params) const {
    return ProcSelectOne(name, Params(sql::Args(params...)));
  }

  // ---- deferred writes (defined in db/queue.cpp) ----
  // Queues the statement on writeQueue and returns at once; its result is dropped.
  void Queue(std::string_view statement, std::vector<sql::Value> params) const;
  template <sql::Bindable... A>
  void Queue(std::string_view statement, const A&... params) const {
    Queue(statement, sql::Args(params...));
  }

 private:
  template <class R>
  errors::Result<std::vector<R>> queryAndReflect(std::string_view statement,
                                                           const std::unordered_map<std::string_view, std::size_t>& columns,
                                                           Params params) const;
  // The pool, or an error for a handle without one.
  errors::Result<sql::DB*> pool() const;
};

// The main club database, set by dbx::ConnMySQL; nullptr until then.
std::shared_ptr<const Database> MainDB();
void SetMainDB(std::shared_ptr<const Database> handle);

}  // namespace db
