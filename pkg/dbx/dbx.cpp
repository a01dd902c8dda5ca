#include "pkg/dbx/dbx.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/sql/mysql_dsn.h"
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

errors::Error Invalid(std::string_view text) { return errors::Error(errors::Kind::kInvalid, std::string(text)); }

// Checked here so that the error names the setting and the file, which the
// client library's does not.
errors::Error Readable(std::string_view key, const std::string& path) {
  if (path.empty()) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return textfmt::Errorf(errors::Kind::kInvalid, "mysql setting %s: cannot read %s: %s", key, path,
                           std::strerror(errno));
  }
  close(fd);
  return {};
}

// The connection string's TLS parameters; "" without TLS.
errors::Result<std::string> TlsParams(const Tls& tls) {
  if (!tls.enabled) {
    // A file without tls: true would leave the connection in plain text.
    if (!tls.ca_file.empty()) return {"", Invalid("mysql setting tls_ca_file needs tls: true")};
    if (!tls.cert_file.empty()) return {"", Invalid("mysql setting tls_cert_file needs tls: true")};
    if (!tls.key_file.empty()) return {"", Invalid("mysql setting tls_key_file needs tls: true")};
    return {"", errors::Error()};
  }
  if (tls.key_file.empty() && !tls.cert_file.empty()) {
    return {"", Invalid("mysql setting tls_cert_file needs tls_key_file")};
  }
  if (tls.cert_file.empty() && !tls.key_file.empty()) {
    return {"", Invalid("mysql setting tls_key_file needs tls_cert_file")};
  }
  for (const auto& [key, path] : {std::pair{"tls_ca_file", &tls.ca_file}, std::pair{"tls_cert_file", &tls.cert_file},
                                   std::pair{"tls_key_file", &tls.key_file}}) {
    if (auto err = Readable(key, *path)) return {"", err};
  }
  std::string params = "&tls=true";
  if (!tls.ca_file.empty()) params += "&tlsCA=" + sql::EscapeParam(tls.ca_file);
  if (!tls.cert_file.empty()) {
    params += "&tlsCert=" + sql::EscapeParam(tls.cert_file) + "&tlsKey=" + sql::EscapeParam(tls.key_file);
  }
  return {params, errors::Error()};
}

errors::Result<std::shared_ptr<const db::Database>> Open(std::string_view host, std::string_view database,
                                                                   std::string_view username,
                                                                   std::string_view password, std::int64_t maxIdle,
                                                                   std::int64_t maxConnection, const Tls& tls) {
  // Connector/C would take an empty host for the local socket and an empty
  // user for the operating-system user: neither is what was configured.
  if (host.empty()) return {nullptr, errors::Error(errors::Kind::kInvalid, "missing mysql setting: host")};
  if (username.empty()) return {nullptr, errors::Error(errors::Kind::kInvalid, "missing mysql setting: username")};
  auto [tls_params, tls_err] = TlsParams(tls);
  if (tls_err) return {nullptr, tls_err};
  auto handle = std::make_shared<db::Database>();
  // The connection string holds the password: it goes to the driver only.
  const std::string dsn =
      textfmt::Sprintf("%s:%s@tcp(%s)/%s?charset=utf8mb4%s", username, password, host, database, tls_params);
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
                        std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection,
                        const Tls& tls) {
  auto [handle, err] = Open(host, database, username, password, maxIdle, maxConnection, tls);
  if (err) return err;
  db::SetMainDB(std::move(handle));
  return {};
}

errors::Error ConnMySQLZhanJi(std::string_view host, std::string_view database, std::string_view username,
                              std::string_view password, std::int64_t maxIdle, std::int64_t maxConnection,
                        const Tls& tls) {
  auto [handle, err] = Open(host, database, username, password, maxIdle, maxConnection, tls);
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
