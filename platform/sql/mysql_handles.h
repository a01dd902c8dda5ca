// The RAII holders of MariaDB Connector/C handles.
#pragma once

#include <mysql.h>

#include "platform/handles/handle.h"

namespace sql::mysqlc {

using ConnectionHandle = handles::Handle<MYSQL, mysql_close>;
using StatementHandle = handles::Handle<MYSQL_STMT, mysql_stmt_close>;
// Freeing a result of mysql_use_result also reads and drops its unread rows.
using ResultHandle = handles::Handle<MYSQL_RES, mysql_free_result>;

}  // namespace sql::mysqlc
