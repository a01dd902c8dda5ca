// MariaDB Connector/C errors turned into errors::Error, in one place.
#pragma once

#include <mysql.h>

#include "platform/errors/errors.h"

namespace sql::mysqlc {

// Client and connection errors (server gone, connection refused, too many
// connections, killed) are retryable; SQL errors from the server are final.
errors::Kind KindOf(unsigned code);
// True when after this error the connection cannot be used again.
bool BreaksConnection(unsigned code);

// "Error 1064 (42000): You have an error in your SQL syntax; ..."
errors::Error FromConnection(MYSQL* m);
errors::Error FromStatement(MYSQL_STMT* s);

}  // namespace sql::mysqlc
