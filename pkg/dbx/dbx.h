// The worker's two MySQL pools: the main club database (db::MainDB) and the
// game-records database (ZhanJiDB), opened and checked at start-up and
// closed together at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "db/db.h"
#include "platform/errors/errors.h"

namespace dbx {

// Opens the pool on "username:password@tcp(host)/database?charset=utf8mb4",
// sets max idle (when > 0, with no lifetime limit) and max open (when > 0),
// pings, and makes it db::MainDB. Errors come back unchanged; nothing is logged.
// An empty host or username is an error naming it: nothing is opened.
errors::Error ConnMySQL(std::string_view host, std::string_view database, std::string_view username,
                        std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection);
// The same for the game-records pool, which becomes ZhanJiDB.
errors::Error ConnMySQLZhanJi(std::string_view host, std::string_view database, std::string_view username,
                              std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection);

// The game-records handle; nullptr until ConnMySQLZhanJi has succeeded.
std::shared_ptr<const db::Database> ZhanJiDB();

// Closes both pools that are open and writes "db close success!" to
// standard output, without a line end, in every case.
void Close();

}  // namespace dbx
