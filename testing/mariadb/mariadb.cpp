#include "testing/mariadb/mariadb.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

std::string ReadTail(const std::string& path, std::size_t max = 2000) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return s.size() > max ? s.substr(s.size() - max) : s;
}

// Runs argv with stdout and stderr into log; the child dies with this thread.
[[nodiscard]] std::pair<pid_t, errors::Error> Spawn(const std::vector<std::string>& args, const std::string& log) {
  auto [program, find_err] = FindProgram(args.at(0));
  if (find_err) return {-1, find_err};
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return {-1, Fail("fork failed")};
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return {pid, errors::Error()};
}

errors::Error RunAndWait(const std::vector<std::string>& args, const std::string& log) {
  auto [pid, err] = Spawn(args, log);
  if (err) return err;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(textfmt::Sprintf("%s failed (%s): %s", args[0], WaitStatusText(status), ReadTail(log)));
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool RunningAsRoot() { return geteuid() == 0; }

// The template data directory, made once per user and server build.
[[nodiscard]] std::pair<std::string, errors::Error> TemplateDir() {
  if (auto [path, err] = FindProgram(kServer); err) return {"", err};
  struct stat st {};
  if (stat(kServer, &st) != 0) return {"", Fail(textfmt::Sprintf("%s not found", kServer))};
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = textfmt::Sprintf("%s/tm-mariadb-template-%d-%d", tmp && *tmp ? tmp : "/tmp",
                                            static_cast<long long>(geteuid()), static_cast<long long>(st.st_mtime));
  const std::string ready = base + "/.ready";
  if (fs::exists(ready)) return {base, errors::Error()};

  const int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  if (lock < 0) return {"", Fail("cannot open the template lock file")};
  flock(lock, LOCK_EX);
  errors::Error err;
  if (!fs::exists(ready)) {
    std::error_code ec;
    fs::remove_all(base, ec);
    const std::string log = base + ".log";
    fs::remove(log, ec);
    std::vector<std::string> args = {kInstallDb,
                                     "--no-defaults",
                                     "--datadir=" + base,
                                     "--auth-root-authentication-method=normal",
                                     "--skip-test-db",
                                     "--skip-name-resolve",
                                     "--innodb-log-file-size=4M",
                                     "--innodb-buffer-pool-size=16M"};
    if (RunningAsRoot()) args.push_back("--user=root");
    err = RunAndWait(args, log);
    if (!err) {
      std::ofstream(ready) << "ok\n";
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return {base, err};
}

sql::mysqlc::ConnectionHandle ConnectRoot(const std::string& socket, std::string* error) {
  sql::mysqlc::ConnectionHandle h(mysql_init(nullptr));
  const unsigned timeout = 5;
  mysql_optionsv(h.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (!mysql_real_connect(h.get(), "localhost", "root", nullptr, nullptr, 0, socket.c_str(),
                          CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
    if (error) *error = mysql_error(h.get());
    return nullptr;
  }
  return h;
}

std::string Quote(MYSQL* m, std::string_view text) {
  std::string out(text.size() * 2 + 1, '\0');
  const unsigned long n = mysql_real_escape_string(m, out.data(), text.data(), text.size());
  out.resize(n);
  return "'" + out + "'";
}

}  // namespace

[[nodiscard]] std::pair<std::unique_ptr<MariaDB>, errors::Error> MariaDB::Start() {
  auto [tmpl, terr] = TemplateDir();
  if (terr) return {nullptr, terr};

  std::unique_ptr<MariaDB> db(new MariaDB());
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tm-mariadb-XXXXXX";
  if (!mkdtemp(pattern.data())) return {nullptr, Fail("mkdtemp failed")};
  db->dir_ = pattern;
  db->socket_ = db->dir_ + "/mysqld.sock";
  std::error_code ec;
  fs::copy(tmpl, db->dir_ + "/data", fs::copy_options::recursive, ec);
  if (ec) return {nullptr, Fail("copying the template data directory: " + ec.message())};
  fs::remove(db->dir_ + "/data/.ready", ec);

  errors::Error err;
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

errors::Error MariaDB::Launch() {
  port_ = FreePort();
  if (port_ == 0) return Fail("no free port");
  const std::string log = dir_ + "/error.log";
  std::vector<std::string> args = {kServer,
                                   "--no-defaults",
                                   "--datadir=" + dir_ + "/data",
                                   "--tmpdir=" + dir_,
                                   "--port=" + std::to_string(port_),
                                   "--bind-address=127.0.0.1",
                                   "--socket=" + socket_,
                                   "--pid-file=" + dir_ + "/mysqld.pid",
                                   "--log-error=" + log};
  args.insert(args.end(), kSmallServer.begin(), kSmallServer.end());
  if (RunningAsRoot()) args.push_back("--user=root");
  auto [pid, err] = Spawn(args, dir_ + "/stdout.log");
  if (err) return err;
  pid_ = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Fail(textfmt::Sprintf("mariadbd ended at start (%s): %s", WaitStatusText(status), ReadTail(log)));
    }
    if (ConnectRoot(socket_, &last)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  return Fail("mariadbd did not answer within 60 s: " + last);
}

MariaDB::~MariaDB() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void MariaDB::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

std::string MariaDB::Address() const { return textfmt::Sprintf("127.0.0.1:%d", port_); }

std::string MariaDB::DSN(std::string_view database) const {
  return textfmt::Sprintf("%s:%s@tcp(%s)/%s?charset=utf8mb4", kUser, kPassword, Address(), database);
}

errors::Error MariaDB::Exec(std::string_view statements) const {
  std::string why;
  auto h = ConnectRoot(socket_, &why);
  if (!h) return errors::Error(errors::Kind::kUnavailable, "connecting as root: " + why);
  MYSQL* m = h.get();
  if (mysql_real_query(m, statements.data(), statements.size()) != 0) {
    return errors::Error(errors::Kind::kReply, mysql_error(m));
  }
  for (;;) {
    sql::mysqlc::ResultHandle dropped(mysql_store_result(m));
    const int rc = mysql_next_result(m);
    if (rc > 0) return errors::Error(errors::Kind::kReply, mysql_error(m));
    if (rc < 0) break;
  }
  return {};
}

errors::Error MariaDB::CreateDatabase(std::string_view name) const {
  return Exec(textfmt::Sprintf("CREATE DATABASE IF NOT EXISTS `%s` CHARACTER SET utf8mb4", name));
}

errors::Error MariaDB::ResetDatabase(std::string_view name) const {
  return Exec(textfmt::Sprintf("DROP DATABASE IF EXISTS `%s`; CREATE DATABASE `%s` CHARACTER SET utf8mb4", name, name));
}

errors::Error MariaDB::CreateUser(std::string_view user, std::string_view password) const {
  std::string why;
  auto h = ConnectRoot(socket_, &why);
  if (!h) return errors::Error(errors::Kind::kUnavailable, "connecting as root: " + why);
  const std::string account = Quote(h.get(), user) + "@'%'";
  return Exec(textfmt::Sprintf("CREATE USER IF NOT EXISTS %s IDENTIFIED BY %s; GRANT ALL ON *.* TO %s", account,
                               Quote(h.get(), password), account));
}

namespace {

struct SharedServer {
  std::mutex mu;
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
  std::lock_guard lock(s.mu);
  if (!s.tried) {
    s.tried = true;
    auto [server, err] = Start();
    if (err) s.error = err.Text();
    s.server = std::move(server);
  }
  return s.server.get();
}

std::string MariaDB::SharedError() {
  SharedServer& s = TheShared();
  std::lock_guard lock(s.mu);
  return s.error;
}

}  // namespace testsupport
