/*
 * Reads a statement's outcome from optional fields: an unset one gives a kState error beside a 0,
 * so callers must check the error before using the number.
 */
#include "platform/sql/result.h"

namespace sql {

errors::Result<std::int64_t> Result::LastInsertId() const {
  if (!last_insert_id_) {
    return {0, errors::Error(errors::Kind::kState, "sql: LastInsertId is not supported by this driver")};
  }
  return {*last_insert_id_, errors::Error()};
}

errors::Result<std::int64_t> Result::RowsAffected() const {
  if (!rows_affected_) {
    return {0, errors::Error(errors::Kind::kState, "sql: RowsAffected is not supported by this driver")};
  }
  return {*rows_affected_, errors::Error()};
}

}  // namespace sql
