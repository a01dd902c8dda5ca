/*
 * Turns the diagnostic records on a unixODBC handle into one errors::Error that joins their texts,
 * with a kind that lets callers tell a lost connection or a time-out from an ordinary refusal.
 */
#include "platform/sql/odbc_errors.h"

#include <sqlext.h>

#include "platform/textfmt/textfmt.h"

namespace sql::odbc {

errors::Kind KindOfState(std::string_view sqlstate) {
  if (sqlstate.starts_with("08")) return errors::Kind::kUnavailable;
  if (sqlstate == "HYT00" || sqlstate == "HYT01") return errors::Kind::kTimeout;
  return errors::Kind::kReply;
}

bool StateBreaksConnection(std::string_view sqlstate) { return sqlstate.starts_with("08"); }

Diagnosis Diagnose(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what) {
  Diagnosis d;
  std::string text;
  // ODBC numbers records from 1; the loop ends at the first failed read or after 19 records.
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(handle_type, handle, i, state, &native, message, sizeof(message), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    const std::string s(reinterpret_cast<const char*>(state));
    // Only the first record decides the kind: 08001 followed by 01000 gives kUnavailable.
    if (d.sqlstate.empty()) d.sqlstate = s;
    if (!text.empty()) text += "; ";
    text += textfmt::Sprintf("[%s] %s", s, reinterpret_cast<const char*>(message));
  }
  if (text.empty()) {
    d.error = textfmt::Errorf(errors::Kind::kFailed, "odbc: %s failed without a diagnostic", what);
  } else {
    d.error = textfmt::Errorf(KindOfState(d.sqlstate), "odbc: %s", text);
  }
  return d;
}

}  // namespace sql::odbc
