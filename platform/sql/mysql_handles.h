// The RAII holders of MariaDB Connector/C handles.
#pragma once

#include <mysql.h>

#include <memory>

namespace sql::mysqlc {

struct ConnectionCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StatementCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

using ConnectionHandle = std::unique_ptr<MYSQL, ConnectionCloser>;
using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementCloser>;
// Freeing a result of mysql_use_result also reads and drops its unread rows.
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

}  // namespace sql::mysqlc
