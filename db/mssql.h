// The SQL Server side of the package: its driver joins the access layer
// under "mssql" and "sqlserver" at process start. The procedure calls are
// members of Database (db.h).
#pragma once

#include "platform/errors/errors.h"

namespace db {

// Registers the SQL Server driver under "mssql" and "sqlserver"; done once
// at process start. A second call reports the names as taken.
errors::Error RegisterSqlServerDriver();

}  // namespace db
