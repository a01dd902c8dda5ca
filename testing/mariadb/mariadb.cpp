/*
 * Runs throw-away MariaDB servers for tests. The slow installation of a data directory is done
 * once and kept as a template; Start copies it into the server's own directory, launches mariadbd
 * on it and then creates the default database and user. Administration goes through Exec, which
 * connects as root over the server's Unix socket, while tests connect over loopback TCP with the
 * address or DSN. Shared keeps one server for the whole process, started on first use.
 */
#include "testing/mariadb/mariadb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sql/mysql_handles.h"
#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"
#include "testing/process/process.h"
#include "testing/process/program.h"

namespace testsupport {
namespace fs = std::filesystem;
namespace {

constexpr const char* kServer = "/usr/sbin/mariadbd";
constexpr const char* kInstallDb = "/usr/bin/mariadb-install-db";
// Settings for a small, fast, throw-away server; the template is made with
// the same redo log size.
const std::vector<std::string> kSmallServer = {
    "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M", "--innodb-use-native-aio=0",
    "--innodb-flush-log-at-trx-commit=2", "--skip-name-resolve", "--performance-schema=OFF",
    "--character-set-server=utf8mb4", "--max-connections=500"};

errors::Error Fail(std::string text) { return errors::Error(errors::Kind::kFailed, std::move(text)); }

// A file that cannot be opened reads as empty, so an error message built from it just lacks the
// log.
std::string ReadTail(const std::string& path, std::size_t max = 2000) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return s.size() > max ? s.substr(s.size() - max) : s;
}

// Runs args to its end (at most timeout); the error names how it ended and
// what it wrote.
errors::Error RunAndWait(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  Process::Options options;
  options.argv = args;
  options.die_with_parent = true;
  Process process(std::move(options));
  if (!process.Started()) return Fail(process.Stderr());
  const auto status = process.Wait(timeout);
  // On a time-out status holds no value, which does not equal 0 either; the message below tells
  // the two failures apart.
  if (status == 0) return {};
  const std::string output = process.Stdout() + process.Stderr();
  return Fail(textfmt::Sprintf("%s failed (%s): %s", args[0], status ? process.StatusText() : "did not end in time",
                               output.size() > 2000 ? output.substr(output.size() - 2000) : output));
}

bool RunningAsRoot() { return geteuid() == 0; }

// The template data directory, made once per user and server build.
errors::Result<std::string> TemplateDir() {
  if (auto [path, err] = FindProgram(kServer); err) return {"", err};
  struct stat st {};
  if (stat(kServer, &st) != 0) return {"", Fail(textfmt::Sprintf("%s not found", kServer))};
  // Under the build tree, so that the test runs leave nothing in $TMPDIR.
  std::error_code ec;
  // The result is not looked at here: without the directory, opening the lock file below fails and
  // reports it.
  fs::create_directories(TM_TEST_CACHE_DIR, ec);
  // The server binary's modification time is part of the name, so an updated server gets a new
  // template instead of one made by its predecessor.
  const std::string base = textfmt::Sprintf("%s/mariadb-template-%d-%d", TM_TEST_CACHE_DIR,
                                            static_cast<long long>(geteuid()), static_cast<long long>(st.st_mtime));
  const std::string ready = base + "/.ready";
  // Needs no lock, because the marker is written last: where it exists, the template is complete.
  if (fs::exists(ready)) return {base, errors::Error()};

  // The lock file lies beside the template, not in it, as the directory is removed and made again
  // while the lock is held.
  const int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  if (lock < 0) return {"", Fail("cannot open the template lock file")};
  flock(lock, LOCK_EX);
  errors::Error err;
  // Looked at again under the lock: another test process may have finished the template while this
  // one waited.
  if (!fs::exists(ready)) {
    // Clears what an interrupted or failed installation left; without the marker it cannot be told
    // from a whole one.
    fs::remove_all(base, ec);
    std::vector<std::string> args = {kInstallDb,
                                     "--no-defaults",
                                     "--datadir=" + base,
                                     "--auth-root-authentication-method=normal",
                                     "--skip-test-db",
                                     "--skip-name-resolve",
                                     "--innodb-log-file-size=4M",
                                     "--innodb-buffer-pool-size=16M"};
    // MariaDB refuses to run as root unless told to by name.
    if (RunningAsRoot()) args.push_back("--user=root");
    err = RunAndWait(args, std::chrono::minutes(5));
    if (!err) {
      // Written only after success, so a failed installation is tried again by the next caller.
      std::ofstream(ready) << "ok\n";
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return {base, err};
}

// Returns a null handle on failure, with the reason in error if one was given. Launch relies on
// this to poll a server that is still starting.
sql::mysqlc::ConnectionHandle ConnectRoot(const std::string& socket, std::string* error) {
  sql::mysqlc::ConnectionHandle h(mysql_init(nullptr));
  const unsigned timeout = 5;
  mysql_optionsv(h.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // Multiple statements have to be allowed at connect time, or the server would reject the
  // two-statement texts that ResetDatabase and CreateUser send.
  if (!mysql_real_connect(h.get(), "localhost", "root", nullptr, nullptr, 0, socket.c_str(),
                          CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
    if (error) *error = mysql_error(h.get());
    return nullptr;
  }
  return h;
}

std::string Quote(MYSQL* m, std::string_view text) {
  // Escaping can double every character, and a NUL is added: a'b has 3 characters, gets 7 bytes of
  // room and comes out as 4, a\'b, before the quotes go around it.
  std::string out(text.size() * 2 + 1, '\0');
  const unsigned long n = mysql_real_escape_string(m, out.data(), text.data(), text.size());
  out.resize(n);
  return "'" + out + "'";
}

}  // namespace

errors::Result<std::unique_ptr<MariaDB>> MariaDB::Start(std::vector<std::string> server_args) {
  auto [tmpl, terr] = TemplateDir();
  if (terr) return {nullptr, terr};

  std::unique_ptr<MariaDB> db(new MariaDB());
  db->server_args_ = std::move(server_args);
  if (!db->temp_.Made()) return {nullptr, db->temp_.Error()};
  db->dir_ = db->temp_.String();
  db->socket_ = db->dir_ + "/mysqld.sock";
  std::error_code ec;
  fs::copy(tmpl, db->dir_ + "/data", fs::copy_options::recursive, ec);
  if (ec) return {nullptr, Fail("copying the template data directory: " + ec.message())};
  // The marker belongs to the template and is no part of a server's data.
  fs::remove(db->dir_ + "/data/.ready", ec);

  errors::Error err;
  // Nothing holds the chosen port until mariadbd binds it, so another process may take it first.
  // Each attempt picks a port anew.
  for (int attempt = 0; attempt < 3; ++attempt) {
    err = db->Launch();
    if (!err) break;
  }
  if (err) return {nullptr, err};

  const std::string setup = textfmt::Sprintf(
      "CREATE DATABASE IF NOT EXISTS `%s` CHARACTER SET utf8mb4", kDatabase);
  if (auto e = db->Exec(setup)) return {nullptr, e};
  if (auto e = db->CreateUser(kUser, kPassword)) return {nullptr, e};
  return {std::move(db), errors::Error()};
}

// Succeeds only once the server accepts a root connection. On a failed start or a time-out no
// process is left in process_, so Start can simply call it again.
errors::Error MariaDB::Launch() {
  port_ = FreeLoopbackPort();
  if (port_ == 0) return Fail("no free port");
  const std::string log = dir_ + "/error.log";
  Process::Options options;
  options.argv = {kServer,
                  "--no-defaults",
                  "--datadir=" + dir_ + "/data",
                  "--tmpdir=" + dir_,
                  "--port=" + std::to_string(port_),
                  "--bind-address=127.0.0.1",
                  "--socket=" + socket_,
                  "--pid-file=" + dir_ + "/mysqld.pid",
                  "--log-error=" + log};
  options.argv.insert(options.argv.end(), kSmallServer.begin(), kSmallServer.end());
  if (RunningAsRoot()) options.argv.push_back("--user=root");
  // Added last, because MariaDB lets the later of two equal options win: a caller can override the
  // small defaults.
  options.argv.insert(options.argv.end(), server_args_.begin(), server_args_.end());
  options.die_with_parent = true;
  process_ = std::make_unique<Process>(std::move(options));
  if (!process_->Started()) {
    // Copied before the reset, which destroys the process object that holds the text.
    const std::string why = process_->Stderr();
    process_.reset();
    return Fail(why);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    // A zero wait only asks whether the server has ended. That way a bad option is reported at
    // once with the end of the log, not after 60 seconds.
    if (process_->Wait(std::chrono::milliseconds(0))) {
      const std::string status = process_->StatusText();
      process_.reset();
      return Fail(textfmt::Sprintf("mariadbd ended at start (%s): %s", status, ReadTail(log)));
    }
    // The connection is only a sign of life and is closed again right away.
    if (ConnectRoot(socket_, &last)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  return Fail("mariadbd did not answer within 60 s: " + last);
}

// Members are destroyed after this body, so the server has been stopped before temp_ goes.
MariaDB::~MariaDB() { Stop(); }

// May be called with no server running, as after a failed Launch. SIGTERM lets MariaDB shut down
// in order; SIGKILL follows if it has not ended after 20 seconds.
void MariaDB::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  if (!process_->Wait(std::chrono::seconds(20))) {
    process_->Signal(SIGKILL);
    (void)process_->Wait(std::chrono::seconds(20));
  }
  process_.reset();
}

std::string MariaDB::Address() const { return textfmt::Sprintf("127.0.0.1:%d", port_); }

std::string MariaDB::DSN(std::string_view database) const {
  return textfmt::Sprintf("%s:%s@tcp(%s)/%s?charset=utf8mb4", kUser, kPassword, Address(), database);
}

// Opens a connection for each call, so session settings and a selected database do not carry over
// to the next one.
errors::Error MariaDB::Exec(std::string_view statements) const {
  std::string why;
  auto h = ConnectRoot(socket_, &why);
  if (!h) return errors::Error(errors::Kind::kUnavailable, "connecting as root: " + why);
  MYSQL* m = h.get();
  if (mysql_real_query(m, statements.data(), statements.size()) != 0) {
    return errors::Error(errors::Kind::kReply, mysql_error(m));
  }
  // Every result has to be fetched, even if unused: mysql_next_result gives 0 for another result,
  // -1 at the end and a positive value when a later statement failed. In ResetDatabase's text, an
  // error of the CREATE after the DROP shows up only here.
  for (;;) {
    sql::mysqlc::ResultHandle dropped(mysql_store_result(m));
    const int rc = mysql_next_result(m);
    if (rc > 0) return errors::Error(errors::Kind::kReply, mysql_error(m));
    if (rc < 0) break;
  }
  return {};
}

// An existing database is kept with its contents, unlike in ResetDatabase. The name goes between
// the backticks as it is, so it must not contain one.
errors::Error MariaDB::CreateDatabase(std::string_view name) const {
  return Exec(textfmt::Sprintf("CREATE DATABASE IF NOT EXISTS `%s` CHARACTER SET utf8mb4", name));
}

errors::Error MariaDB::ResetDatabase(std::string_view name) const {
  return Exec(textfmt::Sprintf("DROP DATABASE IF EXISTS `%s`; CREATE DATABASE `%s` CHARACTER SET utf8mb4", name, name));
}

errors::Error MariaDB::CreateUser(std::string_view user, std::string_view password) const {
  std::string why;
  // Used only for quoting, which depends on the connection's character set; Exec opens another to
  // run the statements.
  auto h = ConnectRoot(socket_, &why);
  if (!h) return errors::Error(errors::Kind::kUnavailable, "connecting as root: " + why);
  // User tm becomes 'tm'@'%', an account valid from any host.
  const std::string account = Quote(h.get(), user) + "@'%'";
  // For an account that exists already, IF NOT EXISTS leaves the old password in place and only
  // the grant is applied.
  return Exec(textfmt::Sprintf("CREATE USER IF NOT EXISTS %s IDENTIFIED BY %s; GRANT ALL ON *.* TO %s", account,
                               Quote(h.get(), password), account));
}

namespace {

struct SharedServer {
  std::mutex mu;
  // Tells "not started yet" from "failed to start", both of which leave server null.
  bool tried = false;
  std::unique_ptr<MariaDB> server;
  std::string error;
};

SharedServer& TheShared() {
  static SharedServer shared;  // destroyed at exit, which stops the server
  return shared;
}

}  // namespace

MariaDB* MariaDB::Shared() {
  SharedServer& s = TheShared();
  // Held during the whole start, so threads that ask meanwhile wait and then get the same server.
  std::lock_guard lock(s.mu);
  if (!s.tried) {
    // Set before the attempt: a start that failed is not repeated, and later callers get null at
    // once. The reason stays in error.
    s.tried = true;
    auto [server, err] = Start();
    if (err) s.error = err.Text();
    s.server = std::move(server);
  }
  // The pointer stays owned by the shared state; callers must not delete it.
  return s.server.get();
}

// Empty when the start succeeded, and also before Shared was first called.
std::string MariaDB::SharedError() {
  SharedServer& s = TheShared();
  std::lock_guard lock(s.mu);
  return s.error;
}

}  // namespace testsupport
