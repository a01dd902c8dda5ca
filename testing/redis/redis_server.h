// A real redis-server for tests and benchmarks.
//
//   auto [server, err] = testsupport::RedisServer::Start();
//   ASSERT_FALSE(err) << err.Text();
//   redis::Init(server->Address(), "", 0, 0, 0);
//
// Start runs /usr/bin/redis-server (or $REDIS_SERVER: a path, or a name
// looked up in $PATH) on a free 127.0.0.1 port, in a temporary directory of
// its own, without persistence, and waits until it answers PING; a missing
// binary is reported by name. Stop kills it (clients see their connections
// drop) and Restart brings it back on the same port, for outage tests. The
// destructor kills the process and removes the directory.
//
// The server is started with PR_SET_PDEATHSIG, so it also dies with the
// thread that started it: start it from a thread that outlives it (the test
// body or main), never from a short-lived worker thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {

struct RedisServerOptions {
  std::string password;                 // requirepass when not empty
  std::vector<std::string> extra_args;  // more redis-server arguments, e.g. {"--maxmemory", "1mb"}
  // How long Start and Restart wait for the first PONG (a server loading a
  // large data set answers LOADING until it is done).
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(10);
  int port = 0;  // 0: a free port; otherwise this one, tried once
};

// A reply as read by the fixture's own connections; error replies are errors.
struct RedisReply {
  enum class Type { kNil, kStatus, kString, kInteger, kArray };
  Type type = Type::kNil;
  std::string str;
  long long integer = 0;
  std::vector<RedisReply> elements;
};

class RedisServer {
 public:
  static errors::Result<std::unique_ptr<RedisServer>> Start(RedisServerOptions options = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  const std::string& Address() const { return address_; }  // "127.0.0.1:<port>"
  int Port() const { return port_; }
  const std::string& Password() const { return options_.password; }
  const std::string& Dir() const { return dir_; }
  bool Running() const { return process_ != nullptr; }

  // Kills the server and waits for it to end.
  errors::Error Stop();
  // Starts it again on the same port and waits until it answers.
  errors::Error Restart();
  // The same, in the same directory, with these arguments in place of the
  // extra_args given to Start (also for later restarts).
  errors::Error Restart(std::vector<std::string> extra_args);
  // The same with a password and arguments in place of Start's (also for
  // later restarts); options.port is not used.
  errors::Error RestartWith(RedisServerOptions options);

  // Sends one command on a fresh connection (AUTH first when a password is set).
  errors::Result<RedisReply> Command(const std::vector<std::string>& args) const;

 private:
  RedisServer(RedisServerOptions options, std::string program, int port);
  errors::Error Launch();
  errors::Error WaitReady(std::chrono::milliseconds timeout);

  RedisServerOptions options_;
  std::string program_;  // the redis-server binary found at Start
  TempDir temp_{"tm-redis"};  // removed once the server is gone
  std::string dir_;
  int port_ = 0;
  std::string address_;
  std::unique_ptr<Process> process_;
};

// The MONITOR feed of a server, on a connection of its own.
class RedisMonitor {
 public:
  static errors::Result<std::unique_ptr<RedisMonitor>> Open(const RedisServer& server);
  ~RedisMonitor();
  RedisMonitor(const RedisMonitor&) = delete;
  RedisMonitor& operator=(const RedisMonitor&) = delete;

  // The commands the server ran since Open (or the previous Drain), each as
  // its argument list, in the server's order. A marker command sent through
  // the server's Command fences the feed, so nothing sent before Drain is
  // missed; the fixture's own AUTH/ECHO commands are left out.
  errors::Result<std::vector<std::vector<std::string>>> Drain();

 private:
  struct Impl;
  explicit RedisMonitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Splits one MONITOR line (`<time> [<db> <client>] "arg" "arg" ...`) into its
// arguments, undoing the server's quoting.
errors::Result<std::vector<std::string>> ParseMonitorLine(const std::string& line);

}  // namespace testsupport
