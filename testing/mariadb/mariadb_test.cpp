/*
 * Starts a private server, connects to it over TCP as the test user, runs statements as root, then
 * stops it and expects the same connection attempt to fail.
 */
#include "testing/mariadb/mariadb.h"

#include <mysql.h>

#include <gtest/gtest.h>

#include "platform/sql/mysql_handles.h"

namespace testsupport {
namespace {

// The test user reaches the server over TCP with its password, and Stop
// really ends the server.
TEST(MariaDBFixture, ServesTheTestUserOverTcpUntilStopped) {
  auto [server, err] = MariaDB::Start();
  ASSERT_FALSE(err) << err.Text();
  // Each call makes a fresh handle and connection, so the call after Stop cannot succeed on an old
  // one.
  auto connect = [&] {
    sql::mysqlc::ConnectionHandle h(mysql_init(nullptr));
    // Forces TCP, so that the result speaks for the port and not for the server's socket file.
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(h.get(), MYSQL_OPT_PROTOCOL, &protocol);
    const bool ok = mysql_real_connect(h.get(), "127.0.0.1", std::string(MariaDB::kUser).c_str(),
                                       std::string(MariaDB::kPassword).c_str(),
                                       std::string(MariaDB::kDatabase).c_str(), server->Port(), nullptr, 0) != nullptr;
    return ok;
  };
  EXPECT_TRUE(connect());
  auto exec_err = server->Exec("CREATE TABLE tm_test.t (id INT); INSERT INTO tm_test.t VALUES (1)");
  EXPECT_FALSE(exec_err) << exec_err.Text();
  // An Error is true when it holds a failure, so this expects the statement to be refused.
  EXPECT_TRUE(server->Exec("SELECT * FROM no_such_table"));
  server->Stop();
  EXPECT_FALSE(server->Running());
  EXPECT_FALSE(connect());
}

}  // namespace
}  // namespace testsupport
