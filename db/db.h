// The database package: a handle on a connection pool with statement
// operations, row maps, reflective queries into record lists, stored-procedure
// calls, a deferred write queue and a keyed cache.
//
// Every operation takes its parameters after the statement text, as C++
// values (Exec("... WHERE id = ?", 7)) or as one list of sql::Value; they are
// bound to the statement's placeholders, never spliced into its text. No
// operation logs, retries or sets a deadline: errors are returned.
#pragma once

#include <any>
#include <array>
#include <cmath>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/utils.h"
#include "platform/errors/errors.h"
#include "platform/reflect/fields.h"
#include "platform/reflect/float_width.h"
#include "platform/sql/pool.h"
#include "platform/sql/textnum.h"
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
  std::pair<sql::Result, errors::Error> Exec(std::string_view statement, Params params) const;
  // The caller reads and closes the cursor (it closes itself when destroyed).
  std::pair<sql::Rows, errors::Error> Query(std::string_view statement, Params params) const;
  // The error shows when the row is scanned.
  sql::Row QueryRow(std::string_view statement, Params params) const;
  // The last insert id, or -1 with the error.
  std::pair<std::int64_t, errors::Error> Insert(std::string_view statement, Params params) const;
  // The rows affected, or -1 with the error.
  std::pair<std::int64_t, errors::Error> Update(std::string_view statement, Params params) const;
  std::pair<std::int64_t, errors::Error> Delete(std::string_view statement, Params params) const;
  // Every row as a OneRow: NULL as empty text, the later of two columns of
  // the same name wins.
  std::pair<Results, errors::Error> Select(std::string_view statement, Params params) const;
  // The first row of Select, or an empty row.
  std::pair<OneRow, errors::Error> SelectOne(std::string_view statement, Params params) const;

  template <sql::Bindable... A>
  std::pair<sql::Result, errors::Error> Exec(std::string_view statement, const A&... params) const {
    return Exec(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<sql::Rows, errors::Error> Query(std::string_view statement, const A&... params) const {
    return Query(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  sql::Row QueryRow(std::string_view statement, const A&... params) const {
    return QueryRow(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<std::int64_t, errors::Error> Insert(std::string_view statement, const A&... params) const {
    return Insert(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<std::int64_t, errors::Error> Update(std::string_view statement, const A&... params) const {
    return Update(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<std::int64_t, errors::Error> Delete(std::string_view statement, const A&... params) const {
    return Delete(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<Results, errors::Error> Select(std::string_view statement, const A&... params) const {
    return Select(statement, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<OneRow, errors::Error> SelectOne(std::string_view statement, const A&... params) const {
    return SelectOne(statement, Params(sql::Args(params...)));
  }

  // ---- reflective query ----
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
  std::pair<std::int64_t, errors::Error> ExecProc(std::string_view name, Params params) const;
  errors::Error GetExecProcErr(std::string_view name, Params params) const;
  std::pair<sql::Rows, errors::Error> ProcQuery(std::string_view name, Params params) const;
  sql::Row ProcQueryRow(std::string_view name, Params params) const;
  // The status and message of the procedure's first row; -99 and the error's
  // text on any failure.
  std::pair<std::int64_t, std::string> ProcStatus(std::string_view name, Params params) const;
  std::pair<Results, errors::Error> ProcSelect(std::string_view name, Params params) const;
  std::pair<OneRow, errors::Error> ProcSelectOne(std::string_view name, Params params) const;

  template <sql::Bindable... A>
  std::pair<std::int64_t, errors::Error> ExecProc(std::string_view name, const A&... params) const {
    return ExecProc(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  errors::Error GetExecProcErr(std::string_view name, const A&... params) const {
    return GetExecProcErr(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<sql::Rows, errors::Error> ProcQuery(std::string_view name, const A&... params) const {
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
  std::pair<Results, errors::Error> ProcSelect(std::string_view name, const A&... params) const {
    return ProcSelect(name, Params(sql::Args(params...)));
  }
  template <sql::Bindable... A>
  std::pair<OneRow, errors::Error> ProcSelectOne(std::string_view name, const A&... params) const {
    return ProcSelectOne(name, Params(sql::Args(params...)));
  }

  // ---- deferred writes ----
  // Queues the statement on writeQueue and returns at once; its result is dropped.
  void Queue(std::string_view statement, std::vector<sql::Value> params) const;
  template <sql::Bindable... A>
  void Queue(std::string_view statement, const A&... params) const {
    Queue(statement, sql::Args(params...));
  }

 private:
  template <class R>
  std::pair<std::vector<R>, errors::Error> queryAndReflect(std::string_view statement,
                                                           const std::unordered_map<std::string_view, std::size_t>& columns,
                                                           Params params) const;
  // The pool, or an error for a handle without one.
  std::pair<sql::DB*, errors::Error> pool() const;
};

// The main club database, set by dbx::ConnMySQL; nullptr until then.
std::shared_ptr<const Database> MainDB();
void SetMainDB(std::shared_ptr<const Database> handle);

// ---- deferred write queue ----

struct QueueState;

struct QueueItem {
  Database DB;  // a copy of the handle: it shares the pool
  std::string Query;
  std::vector<sql::Value> Params;
};

// Queued statements run one at a time, oldest first, on the thread that runs
// Start. A popping task hands each item over; while the list is empty it
// looks again every 2 seconds (Push does not wake it) or takes the stop signal.
class queueList {
 public:
  class Handoff;

  queueList();
  queueList(const queueList&) = delete;
  queueList& operator=(const queueList&) = delete;

  void Push(std::shared_ptr<QueueItem> item);
  // Starts a popping task that offers the oldest item through the hand-off,
  // or closes it empty once it takes the stop signal.
  std::shared_ptr<Handoff> Pop();
  // The runner: pops and runs items through Exec until the stop signal is taken.
  void Start();
  // Hands the stop signal to the popping task, waiting until one takes it;
  // items still queued never run. Returns at once when the queue has already stopped.
  void Stop();
  // Items waiting in the list.
  std::size_t Pending() const;

  class Handoff {
   public:
    // Waits for the item; nullptr when the hand-off closed without one.
    std::shared_ptr<QueueItem> Receive();

   private:
    friend class queueList;
    std::shared_ptr<QueueItem> item;
    bool offered = false;
    bool taken = false;
    bool closed = false;
    std::shared_ptr<QueueState> state;
  };

 private:
  static void popTask(const std::shared_ptr<QueueState>& st, const std::shared_ptr<Handoff>& h);

  std::shared_ptr<QueueState> state_;  // shared with the popping tasks
};

// The process's queue; its runner starts with the process.
queueList& writeQueue();

// ---- keyed cache ----

// Named groups of key -> value, with the group "default" always there.
// Values of any type; Get gives an empty std::any when absent.
class cache {
 public:
  cache();
  // Replaces "default" by an empty group; other groups stay.
  void Init();
  template <std::convertible_to<std::string_view>... G>
  void Set(std::string_view key, std::any value, const G&... group) {
    set(key, std::move(value), First(group...));
  }
  template <std::convertible_to<std::string_view>... G>
  std::any Get(std::string_view key, const G&... group) const {
    return get(key, First(group...));
  }
  template <std::convertible_to<std::string_view>... G>
  void Del(std::string_view key, const G&... group) {
    del(key, First(group...));
  }

 private:
  template <class... G>
  static std::string_view First(const G&... group) {
    if constexpr (sizeof...(G) == 0) {
      return "default";
    } else {
      const std::string_view given[] = {std::string_view(group)...};
      return given[0];
    }
  }
  void set(std::string_view key, std::any value, std::string_view group);
  std::any get(std::string_view key, std::string_view group) const;
  void del(std::string_view key, std::string_view group);

  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, std::any, std::less<>>, std::less<>> data;
};

// The process's cache.
cache& Cache();

// ---- Query2 internals ----

namespace detail {

template <class T> struct VectorOf { static constexpr bool value = false; };
template <class E, class A> struct VectorOf<std::vector<E, A>> {
  static constexpr bool value = true;
  using Element = E;
};

// Stores a cell into a field by its kind; kinds without a rule keep their zero value.
template <class M>
void StoreCell(M& field, const sql::Cell& cell) {
  constexpr reflect::Kind kind = reflect::KindOf<M>();
  if constexpr (kind == reflect::Kind::kBool) {
    field = cell.has_value() && *cell != "false";
  } else if constexpr (kind == reflect::Kind::kInt) {
    if (!cell) field = 0;
    else if (auto v = sql::ParseInt64(*cell)) field = static_cast<M>(*v);  // keeps the low-order bits
  } else if constexpr (kind == reflect::Kind::kUint) {
    if (!cell) field = 0;
    else if (auto v = sql::ParseUint64(*cell)) field = static_cast<M>(*v);
  } else if constexpr (kind == reflect::Kind::kFloat) {
    if (!cell) {
      field = 0;
    } else if (auto v = sql::ParseFloat64(*cell)) {
      field = reflect::RoundToWidth<M>(*v);
    }
  } else if constexpr (kind == reflect::Kind::kBytes) {
    if (cell) {
      field.clear();
      for (char c : *cell) field.push_back(static_cast<typename M::value_type>(static_cast<unsigned char>(c)));
    }
  } else if constexpr (kind == reflect::Kind::kString) {
    field = cell ? std::string(*cell) : std::string();
  }
}

template <class R>
using Setter = void (*)(R&, const sql::Cell&);

template <class R, std::size_t I>
void SetField(R& record, const sql::Cell& cell) {
  const auto field = std::get<I>(R::Fields());
  StoreCell(field.Get(record), cell);
}

template <class R, std::size_t... I>
constexpr std::array<Setter<R>, sizeof...(I)> MakeSetters(std::index_sequence<I...>) {
  return {&SetField<R, I>...};
}

// Column name (the whole "sql" tag) -> field position; the later field wins.
template <class R>
std::unordered_map<std::string_view, std::size_t> ColumnToField() {
  std::unordered_map<std::string_view, std::size_t> columns;
  std::size_t position = 0;
  reflect::ForEachField<R>([&](const auto& field) {
    if (auto tag = field.Lookup("sql"); tag && !tag->empty()) columns[*tag] = position;
    ++position;
  });
  return columns;
}

}  // namespace detail

template <class R>
std::pair<std::vector<R>, errors::Error> Database::queryAndReflect(
    std::string_view statement, const std::unordered_map<std::string_view, std::size_t>& columns,
    Params params) const {
  auto [rows, err] = Query(statement, params);
  if (err) return {{}, err};
  auto [names, cerr] = rows.Columns();
  if (cerr) {
    (void)rows.Close();  // the cursor is already closed: that is what failed
    return {{}, cerr};
  }
  static constexpr auto setters = detail::MakeSetters<R>(std::make_index_sequence<reflect::FieldCount<R>()>());
  std::vector<detail::Setter<R>> by_column(names.size(), nullptr);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto it = columns.find(names[i]); it != columns.end()) by_column[i] = setters[it->second];
  }
  std::vector<R> list;
  list.reserve(50);
  while (rows.Next()) {
    R record{};
    const auto cells = rows.Values();
    for (std::size_t i = 0; i < by_column.size() && i < cells.size(); ++i) {
      if (by_column[i]) by_column[i](record, cells[i]);
    }
    list.push_back(std::move(record));
  }
  // A failure in the middle of the rows is a failure, not a shorter list.
  if (auto ierr = rows.Err()) return {{}, ierr};
  if (auto close_err = rows.Close()) return {{}, close_err};
  return {std::move(list), errors::Error()};
}

template <class Dest, sql::Bindable... A>
errors::Error Database::Query2(std::string_view statement, Dest&& dest, const A&... params) const {
  using D = std::remove_cvref_t<Dest>;
  if constexpr (!std::is_pointer_v<D>) {
    return errors::Error(errors::Kind::kInvalid, "is not pointer");
  } else if constexpr (!detail::VectorOf<std::remove_cv_t<std::remove_pointer_t<D>>>::value) {
    return errors::Error(errors::Kind::kInvalid, "is not slice pointer");
  } else {
    using List = std::remove_pointer_t<D>;
    using R = typename detail::VectorOf<std::remove_cv_t<List>>::Element;
    if constexpr (!reflect::Described<R>) {
      return errors::Error(errors::Kind::kInvalid, "is not struct slice pointer");
    } else {
      static_assert(!std::is_const_v<List>, "Query2 needs a list it can write");
      if (dest == nullptr) return errors::Error(errors::Kind::kInvalid, "is nil pointer");
      const auto columns = detail::ColumnToField<R>();
      auto [list, err] = queryAndReflect<R>(statement, columns, Params(sql::Args(params...)));
      if (err) return err;
      *dest = std::move(list);
      return {};
    }
  }
}

}  // namespace db
