#include "db/database.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "db/cache.h"
#include "db/mssql.h"
#include "db/queue.h"
#include "platform/textfmt/textfmt.h"

namespace db {

errors::Result<sql::DB*> Database::pool() const {
  if (!DB) return {nullptr, errors::Error(errors::Kind::kState, "db: the handle has no connection pool")};
  return {DB.get(), errors::Error()};
}

errors::Error Database::Close() const {
  if (!DB) return {};
  return DB->Close();
}

errors::Result<sql::Result> Database::Exec(std::string_view statement, Params params) const {
  auto [p, err] = pool();
  if (err) return {sql::Result(), err};
  return p->Exec(statement, params);
}

errors::Result<sql::Rows> Database::Query(std::string_view statement, Params params) const {
  auto [p, err] = pool();
  if (err) return {sql::Rows(), err};
  return p->Query(statement, params);
}

sql::Row Database::QueryRow(std::string_view statement, Params params) const {
  auto [p, err] = pool();
  if (err) return sql::Row(err);
  return p->QueryRow(statement, params);
}

errors::Result<std::int64_t> Database::Insert(std::string_view statement, Params params) const {
  auto [res, err] = Exec(statement, params);
  if (err) return {-1, err};
  auto [id, iderr] = res.LastInsertId();
  if (iderr) return {-1, iderr};
  return {id, errors::Error()};
}

errors::Result<std::int64_t> Database::Update(std::string_view statement, Params params) const {
  auto [res, err] = Exec(statement, params);
  if (err) return {-1, err};
  auto [n, nerr] = res.RowsAffected();
  if (nerr) return {-1, nerr};
  return {n, errors::Error()};
}

errors::Result<std::int64_t> Database::Delete(std::string_view statement, Params params) const {
  return Update(statement, params);
}

errors::Result<Results> Database::Select(std::string_view statement, Params params) const {
  auto [rows, err] = Query(statement, params);
  if (err) return {Results(), err};
  auto [names, cerr] = rows.Columns();
  if (cerr) {
    (void)rows.Close();  // the cursor is already closed: that is what failed
    return {Results(), cerr};
  }
  // The row's keys in ascending order, each with the column it takes: for a
  // name used twice, the later column. All rows share the keys.
  std::vector<std::pair<std::string, std::size_t>> layout;
  layout.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) layout.emplace_back(std::move(names[i]), i);
  std::stable_sort(layout.begin(), layout.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto keys = std::make_shared<OneRow::Keys>();
  std::vector<std::size_t> columns;
  for (auto& [name, column] : layout) {
    if (!keys->empty() && keys->back() == name) {
      columns.back() = column;
    } else {
      keys->push_back(std::move(name));
      columns.push_back(column);
    }
  }
  const std::shared_ptr<const OneRow::Keys> shared_keys = std::move(keys);

  Results results;
  while (rows.Next()) {
    const auto cells = rows.Values();
    std::vector<std::string> values;
    values.reserve(columns.size());
    for (std::size_t column : columns) {
      const sql::Cell& cell = cells[column];
      values.emplace_back(cell ? std::string(*cell) : std::string());
    }
    results.push_back(OneRow::FromSorted(shared_keys, std::move(values)));
  }
  // A failure in the middle of the rows is a failure, not a shorter result.
  if (auto ierr = rows.Err()) return {Results(), ierr};
  if (auto close_err = rows.Close()) return {Results(), close_err};
  return {std::move(results), errors::Error()};
}

errors::Result<OneRow> Database::SelectOne(std::string_view statement, Params params) const {
  auto [results, err] = Select(statement, params);
  if (err) return {OneRow(), err};
  if (results.empty()) return {OneRow(), errors::Error()};
  return {std::move(results.front()), errors::Error()};
}

// ---- process-wide handle ----

namespace {

struct MainHandle {
  std::mutex mu;
  std::shared_ptr<const Database> handle;
};

MainHandle& TheMainHandle() {
  static MainHandle* main = new MainHandle();  // read by threads that may outlive main
  return *main;
}

}  // namespace

std::shared_ptr<const Database> MainDB() {
  MainHandle& m = TheMainHandle();
  std::lock_guard lock(m.mu);
  return m.handle;
}

void SetMainDB(std::shared_ptr<const Database> handle) {
  MainHandle& m = TheMainHandle();
  std::lock_guard lock(m.mu);
  m.handle = std::move(handle);
}

// ---- package start-up ----
// Here, beside the handle, so that every program using a handle links it.

namespace {

struct PackageStart {
  PackageStart() {
    Cache();
    queueList& queue = writeQueue();
    std::thread([&queue] { queue.Start(); }).detach();
    // Runs before main and before the logger is set up, so a failure (the
    // names already taken) goes straight to standard error.
    if (auto err = RegisterSqlServerDriver()) textfmt::WriteStderr(err.Text() + "\n");
  }
};

const PackageStart package_start;

}  // namespace
}  // namespace db
