// unixODBC diagnostics turned into errors::Error, in one place.
#pragma once

#include <sql.h>

#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace sql::odbc {

// Connection-class states ("08...") are retryable, time-outs ("HYT00",
// "HYT01") too; everything else the server or driver says is final.
errors::Kind KindOfState(std::string_view sqlstate);
bool StateBreaksConnection(std::string_view sqlstate);

struct [[nodiscard]] Diagnosis {
  errors::Error error;
  std::string sqlstate;  // of the first record
};

// "odbc: [08001] [FreeTDS][SQL Server]Unable to connect to data source", one
// line per diagnostic record.
Diagnosis Diagnose(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what);

}  // namespace sql::odbc
