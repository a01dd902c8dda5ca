// Drivers over unixODBC.
//
// NewOdbcDriver: the connection string is a plain ODBC connection string
// ("DRIVER=...;SERVER=...;..."), handed to SQLDriverConnect as it is.
//
// NewSqlServerDriver: SQL Server through FreeTDS. Its connection string is
// the ADO form "server=host[,port|\instance];port=1433;user id=u;
// password=p;database=d;connection timeout=10" (keys in any case; a value
// may be quoted with "..." or '...'); it is turned into an ODBC connection
// string with every value braced, so no value can add a key.
//
// Both bind parameters to "?" placeholders and fetch every column as text
// (binary columns as their bytes). ODBC reports no insert ids.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/sql/driver.h"

namespace sql {

std::shared_ptr<const Driver> NewOdbcDriver();
std::shared_ptr<const Driver> NewSqlServerDriver();

struct SqlServerConfig {
  std::string host = "localhost";
  unsigned port = 1433;
  std::string instance;
  std::string user;
  std::string password;
  std::string database;
  std::chrono::seconds connect_timeout{10};
};

errors::Result<SqlServerConfig> ParseSqlServerDSN(std::string_view dsn);
// The ODBC connection string for FreeTDS at driver (a path or a registered name).
std::string SqlServerOdbcString(const SqlServerConfig& cfg, std::string_view driver);
// A value braced for an ODBC connection string: {a}}b} for a}b.
std::string OdbcBrace(std::string_view value);

}  // namespace sql
