// Reading query results: Rows, a cursor the caller reads and closes, and Row,
// the first row of a query whose error shows when it is scanned.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/sql/driver.h"
#include "platform/sql/lease.h"
#include "platform/sql/scan.h"
#include "platform/sql/value.h"

namespace sql {

// The error of a single-row query that found no row: "sql: no rows in result set".
errors::Error ErrNoRows();
bool IsNoRows(const errors::Error& err);

// A cursor over a query's rows. It holds its connection until it is closed,
// reaches its end, or is destroyed.
class Rows {
 public:
  Rows() = default;
  Rows(std::unique_ptr<RowSource> source, Lease lease) : lease_(std::move(lease)), source_(std::move(source)) {}
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&& other) noexcept;
  ~Rows() { (void)Close(); }  // whoever needs the error closes explicitly

  // The column names; an error once the cursor is closed.
  errors::Result<std::vector<std::string>> Columns() const;
  // Moves to the next row. False at the end or on a failure (see Err); the
  // cursor is then closed, and a failure to close shows in Err as well.
  bool Next();
  // The current row's cells; valid until Next or Close.
  std::span<const Cell> Values() const;
  // Converts the current row's cells, one destination per column.
  template <class... T>
  errors::Error Scan(T&... dest) const {
    if (!source_ || !on_row_) return errors::Error(errors::Kind::kState, "sql: Scan called without calling Next");
    return detail::ScanCells(std::span<const std::string>(source_->Columns()), source_->Values(), dest...);
  }
  // The failure that ended the iteration early, if any.
  errors::Error Err() const { return err_; }
  errors::Error Close();

 private:
  Lease lease_;  // released after the source is closed
  std::unique_ptr<RowSource> source_;
  bool on_row_ = false;
  errors::Error err_;
};

// The first row of a query, copied out; the query's error, or ErrNoRows when
// there was no row, shows when the row is scanned.
class [[nodiscard]] Row {
 public:
  explicit Row(errors::Error err) : err_(std::move(err)) {}
  Row(std::vector<std::string> columns, std::vector<Cell> cells);

  template <class... T>
  errors::Error Scan(T&... dest) const {
    if (err_) return err_;
    std::vector<Cell> cells;
    cells.reserve(values_.size());
    for (const auto& v : values_) cells.push_back(v ? Cell(*v) : Cell());
    return detail::ScanCells(std::span<const std::string>(columns_), std::span<const Cell>(cells), dest...);
  }
  errors::Error Err() const { return err_; }
  const std::vector<std::string>& Columns() const { return columns_; }

 private:
  errors::Error err_;
  std::vector<std::string> columns_;
  std::vector<std::optional<std::string>> values_;
};

}  // namespace sql
