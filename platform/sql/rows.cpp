/*
 * Implements the cursor's life cycle and the copied single row. A cursor is open while source_ is
 * set; Next moves it and, at the end or on a failure, closes it through Close, which also gives
 * the connection back. Assignment and destruction go through Close too, so closing must stay
 * harmless when repeated. The detail functions word the errors of Scan.
 */
#include "platform/sql/rows.h"

#include "platform/textfmt/textfmt.h"

namespace sql {

errors::Error ErrNoRows() { return errors::Error(errors::Kind::kNotFound, "sql: no rows in result set"); }

bool IsNoRows(const errors::Error& err) { return err == ErrNoRows(); }

// The old source must be closed before its lease goes. A defaulted move would assign lease_ first,
// in declaration order, while the old source was still open.
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    (void)Close();  // the cursor being replaced is abandoned; nobody reads its error
    lease_ = std::move(other.lease_);
    source_ = std::move(other.source_);
    on_row_ = other.on_row_;
    err_ = std::move(other.err_);
  }
  return *this;
}

errors::Result<std::vector<std::string>> Rows::Columns() const {
  if (!source_) return {{}, errors::Error(errors::Kind::kState, "sql: Rows are closed")};
  return {source_->Columns(), errors::Error()};
}

bool Rows::Next() {
  on_row_ = false;
  if (!source_) return false;
  if (source_->Next()) {
    on_row_ = true;
    return true;
  }
  // Read before Close, which destroys the source and the error with it.
  err_ = source_->Err();
  // A failure to finish the result (draining what follows it) shows in Err.
  if (auto cerr = Close(); cerr && !err_) err_ = std::move(cerr);
  return false;
}

std::span<const Cell> Rows::Values() const {
  // Both are tested because a moved-from cursor can still have on_row_ set although its source is
  // gone.
  if (!source_ || !on_row_) return {};
  return source_->Values();
}

errors::Error Rows::Close() {
  on_row_ = false;
  errors::Error err;
  if (source_) {
    err = source_->Close();
    source_.reset();
  }
  lease_.Release();
  return err;
}

Row::Row(std::vector<std::string> columns, std::vector<Cell> cells) : columns_(std::move(columns)) {
  values_.reserve(cells.size());
  // Cells only view the cursor's buffers, so the bytes are copied to outlive it. NULL stays
  // nullopt, distinct from an empty text.
  for (const Cell& c : cells) values_.push_back(c ? std::optional<std::string>(std::string(*c)) : std::nullopt);
}

namespace detail {

errors::Error CannotConvert(const Cell& cell, std::string_view type) {
  if (!cell) return textfmt::Errorf(errors::Kind::kInvalid, "converting NULL to %s is unsupported", type);
  return textfmt::Errorf(errors::Kind::kInvalid, "converting %q to a %s: invalid syntax or out of range", *cell, type);
}

errors::Error ScanCountMismatch(std::size_t columns, std::size_t dests) {
  return textfmt::Errorf(errors::Kind::kInvalid, "sql: expected %d destination arguments in Scan, not %d", columns,
                         dests);
}

errors::Error ScanColumnError(std::size_t index, std::string_view name, const errors::Error& err) {
  return textfmt::Errorf(errors::Kind::kInvalid, "sql: Scan error on column index %d, name %q: %s", index, name,
                         err.Text());
}

}  // namespace detail
}  // namespace sql
