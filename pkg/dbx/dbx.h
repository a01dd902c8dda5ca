// The worker's two MySQL pools: the main club database (db::MainDB) and the
// game-records database (ZhanJiDB), opened and checked at start-up and
// closed together at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/db.h"
#include "platform/errors/errors.h"

namespace dbx {

// TLS to the server, as a MySQL section gives it: off unless enabled; with
// it the server's certificate is verified against ca_file (empty: the
// system's authorities) and must name the host. cert_file and key_file, the
// client's certificate, go together.
struct Tls {
  bool enabled = false;
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// Opens the pool on "username:password@tcp(host)/database?charset=utf8mb4"
// (with tls, its parameters after it), sets max idle (when > 0, with no
// lifetime limit) and max open (when > 0), pings, and makes it db::MainDB.
// Errors come back unchanged; nothing is logged. An empty host or username,
// or TLS files that cannot apply, is an error naming the setting: nothing
// is opened.
errors::Error ConnMySQL(std::string_view host, std::string_view database, std::string_view username,
                        std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection,
                        const Tls& tls = {});
// The same for the game-records pool, which becomes ZhanJiDB.
errors::Error ConnMySQLZhanJi(std::string_view host, std::string_view database, std::string_view username,
                              std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection,
                              const Tls& tls = {});

// The game-records handle; nullptr until ConnMySQLZhanJi has succeeded.
std::shared_ptr<const db::Database> ZhanJiDB();

// Closes both pools that are open and writes "db close success!" to
// standard output, without a line end, in every case.
void Close();

}  // namespace dbx
