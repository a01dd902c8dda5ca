/*
 * Builds errors::Error values from the error code, SQLSTATE and message that a connection or
 * statement handle holds. KindOf sorts the code into a kind, and BreaksConnection separately tells
 * whether the connection is finished. The two can differ in flavour: commands out of sync is
 * kState and not kClosed, yet it still ends the connection.
 */
#include "platform/sql/mysql_errors.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include "platform/textfmt/textfmt.h"

namespace sql::mysqlc {
namespace {

bool ClientSide(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code <= 5999);
}

errors::Error Make(unsigned code, const char* state, const char* message) {
  // Code 0 means that the handle recorded no error, so there is nothing to classify and a general
  // failure is returned.
  if (code == 0) return errors::Error(errors::Kind::kFailed, "mysql: unknown error");
  return textfmt::Errorf(KindOf(code), "Error %d (%s): %s", code, state ? state : "", message ? message : "");
}

}  // namespace

errors::Kind KindOf(unsigned code) {
  // The named codes come before the range test, because the CR_ ones also lie in the client range
  // and would otherwise all become kFailed. A server code not listed, such as 1064 for a syntax
  // error, ends as kReply.
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_IPSOCK_ERROR:
    case CR_SOCKET_CREATE_ERROR:
    case ER_CON_COUNT_ERROR:
    case ER_TOO_MANY_USER_CONNECTIONS:
      return errors::Kind::kUnavailable;
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
      return errors::Kind::kClosed;
    case CR_COMMANDS_OUT_OF_SYNC:
      return errors::Kind::kState;
    default:
      break;
  }
  if (ClientSide(code)) return errors::Kind::kFailed;
  return errors::Kind::kReply;
}

bool BreaksConnection(unsigned code) {
  // Every client-side error, and the server's goodbyes.
  return ClientSide(code) || code == ER_SERVER_SHUTDOWN ||
         code == ER_CONNECTION_KILLED || code == ER_CON_COUNT_ERROR || code == ER_TOO_MANY_USER_CONNECTIONS;
}

errors::Error FromConnection(MYSQL* m) { return Make(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }

errors::Error FromStatement(MYSQL_STMT* s) {
  // A prepared statement keeps its own error state, so failures of mysql_stmt_ calls are read from
  // the statement and not from its connection.
  return Make(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
}

}  // namespace sql::mysqlc
