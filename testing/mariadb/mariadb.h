// A MariaDB server of its own for tests and benchmarks.
//
// Start() makes a fresh data directory in a temporary directory (copied from
// a template that mariadb-install-db builds once per build tree, user and
// server binary, under <build>/test-cache), runs
// /usr/sbin/mariadbd on a free port of 127.0.0.1 and on its own socket, waits
// until it answers, and creates the database kDatabase and the user kUser
// (password kPassword, all privileges, reachable over TCP). The server dies
// with the thread that started it (PR_SET_PDEATHSIG), so start it from a
// thread that lives as long as you need it (a test body, main). Never the
// system's instance.
//
//   testsupport::MariaDB* server = testsupport::MariaDB::Shared();
//   ASSERT_NE(server, nullptr) << testsupport::MariaDB::SharedError();
//   sql::Open("mysql", server->DSN());
//
// Shared() is one server for the whole process, started on first use and
// stopped at exit. Root may run anything through Exec (over the socket).
#pragma once

#include <string>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {

class MariaDB {
 public:
  static constexpr std::string_view kUser = "tm";
  static constexpr std::string_view kPassword = "tm-test-pass";
  static constexpr std::string_view kDatabase = "tm_test";

  // server_args go to mariadbd after the fixture's own (TLS settings, say).
  static errors::Result<std::unique_ptr<MariaDB>> Start(std::vector<std::string> server_args = {});

  // The process's shared server, or nullptr when it cannot start (see SharedError).
  static MariaDB* Shared();
  static std::string SharedError();

  MariaDB(const MariaDB&) = delete;
  MariaDB& operator=(const MariaDB&) = delete;
  // Stops the server and removes its directory.
  ~MariaDB();

  std::string Host() const { return "127.0.0.1"; }
  int Port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:port"
  const std::string& Socket() const { return socket_; }
  // "tm:tm-test-pass@tcp(127.0.0.1:port)/<database>?charset=utf8mb4"
  std::string DSN(std::string_view database = kDatabase) const;

  // Runs statements as root; several may be separated by ";".
  errors::Error Exec(std::string_view statements) const;
  errors::Error CreateDatabase(std::string_view name) const;
  // Drops the database if it exists and creates it empty.
  errors::Error ResetDatabase(std::string_view name) const;
  // A user reachable over TCP with all privileges.
  errors::Error CreateUser(std::string_view user, std::string_view password) const;

  // Stops the server (SIGTERM, then SIGKILL after 20 s). Safe to call twice.
  void Stop();
  bool Running() const { return process_ != nullptr; }

 private:
  MariaDB() = default;
  errors::Error Launch();

  std::vector<std::string> server_args_;

  TempDir temp_{"tm-mariadb"};  // removed after the server stopped (members go in reverse order)
  std::string dir_;
  std::string socket_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace testsupport
