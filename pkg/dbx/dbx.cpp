#include "pkg/dbx/dbx.h"

#include <chrono>
#include <climits>
#include <mutex>

#include "platform/textfmt/textfmt.h"

namespace dbx {
namespace {

struct ZhanJiHandle {
  std::mutex mu;
  std::shared_ptr<const db::Database> handle;
};

ZhanJiHandle& TheZhanJi() {
  static ZhanJiHandle* h = new ZhanJiHandle();  // read by threads that may outlive main
  return *h;
}

int Limit(std::int64_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

errors::Result<std::shared_ptr<const db::Database>> Open(std::string_view host, std::string_view database,
                                                                   std::string_view username,
                                                                   std::string_view password, std::int64_t maxIdle,
                                                                   std::int64_t maxConnection) {
  // Connector/C would take an empty host for the local socket and an empty
  // user for the operating-system user: neither is what was configured.
  if (host.empty()) return {nullptr, errors::Error(errors::Kind::kInvalid, "missing mysql setting: host")};
  if (username.empty()) return {nullptr, errors::Error(errors::Kind::kInvalid, "missing mysql setting: username")};
  auto handle = std::make_shared<db::Database>();
  // The connection string holds the password: it goes to the driver only.
  const std::string dsn =
      textfmt::Sprintf("%s:%s@tcp(%s)/%s?charset=utf8mb4", username, password, host, database);
  auto [pool, err] = sql::Open("mysql", dsn);
  if (err) return {nullptr, err};
  handle->DB = pool;
  if (maxIdle > 0) {
    pool->SetMaxIdleConns(Limit(maxIdle));
    pool->SetConnMaxLifetime(std::chrono::nanoseconds(-1));
  }
  if (maxConnection > 0) pool->SetMaxOpenConns(Limit(maxConnection));
  if (auto perr = pool->Ping()) {
    (void)pool->Close();  // the ping's error is the one to report
    return {nullptr, perr};
  }
  return {handle, errors::Error()};
}

}  // namespace

errors::Error ConnMySQL(std::string_view host, std::string_view database, std::string_view username,
                        std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection) {
  auto [handle, err] = Open(host, database, username, password, maxIdle, maxConnection);
  if (err) return err;
  db::SetMainDB(std::move(handle));
  return {};
}

errors::Error ConnMySQLZhanJi(std::string_view host, std::string_view database, std::string_view username,
                              std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection) {
  auto [handle, err] = Open(host, database, username, password, maxIdle, maxConnection);
  if (err) return err;
  ZhanJiHandle& z = TheZhanJi();
  std::lock_guard lock(z.mu);
  z.handle = std::move(handle);
  return {};
}

std::shared_ptr<const db::Database> ZhanJiDB() {
  ZhanJiHandle& z = TheZhanJi();
  std::lock_guard lock(z.mu);
  return z.handle;
}

void Close() {
  // The process is ending: nothing could act on a failure, and the stop
  // reports only its closing line.
  if (auto main = db::MainDB(); main && main->DB) (void)main->DB->Close();
  if (auto zhanji = ZhanJiDB(); zhanji && zhanji->DB) (void)zhanji->DB->Close();
  textfmt::WriteStdout("db close success!");
}

}  // namespace dbx
