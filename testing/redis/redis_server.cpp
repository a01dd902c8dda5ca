/*
 * Runs redis-server as a child process on loopback and talks to it over short-lived hiredis
 * connections. Start chooses a port, launches the binary and polls it with PING; Stop and Restart
 * then work on the same process_, which is non-null from a launch until it is stopped or found
 * dead during start-up. A monitor keeps one long connection for its feed and sends a marker
 * through the server's Command to learn where to stop reading. Errors travel as values beside the
 * results, and a Redis error reply is one of them.
 */
#include "testing/redis/redis_server.h"

#include <hiredis/hiredis.h>
#include <signal.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/handles/handle.h"
#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"
#include "testing/process/process.h"
#include "testing/process/program.h"

namespace testsupport {
namespace {

using Kind = errors::Kind;

using ContextPtr = handles::Handle<redisContext, redisFree>;
using ReplyPtr = handles::Handle<redisReply, freeReplyObject>;

// Splits into whole seconds and the rest in microseconds: 1500 ms gives 1 s and 500000 us.
timeval ToTimeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

// A variable that is set but empty counts as unset.
std::string ServerBinary() {
  const char* env = std::getenv("REDIS_SERVER");
  return env != nullptr && *env != '\0' ? env : "/usr/bin/redis-server";
}

// Deep copy, so the result outlives the hiredis reply it came from. Strings are taken by length
// and may hold NUL bytes; arrays recurse. A type without a case, nil among them, stays kNil.
RedisReply Convert(const redisReply& r) {
  RedisReply out;
  switch (r.type) {
    case REDIS_REPLY_STATUS: out.type = RedisReply::Type::kStatus; out.str.assign(r.str, r.len); break;
    case REDIS_REPLY_STRING: out.type = RedisReply::Type::kString; out.str.assign(r.str, r.len); break;
    case REDIS_REPLY_INTEGER: out.type = RedisReply::Type::kInteger; out.integer = r.integer; break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::kArray;
      for (size_t i = 0; i < r.elements; ++i) out.elements.push_back(Convert(*r.element[i]));
      break;
    default: break;
  }
  return out;
}

// Passes each argument with its length, so binary values survive. argv only borrows from args,
// which must stay alive during the call.
errors::Result<ReplyPtr> RawCommand(redisContext* c, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  ReplyPtr reply(static_cast<redisReply*>(
      redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data())));
  // hiredis gives a null reply when the connection itself failed; the reason is then in the
  // context.
  if (!reply) return {nullptr, textfmt::Errorf(Kind::kUnavailable, "redis: %s", c->errstr)};
  // The server's text is kept word for word, so callers can match on prefixes such as "MOVED " or
  // "NOAUTH".
  if (reply->type == REDIS_REPLY_ERROR) {
    return {nullptr, errors::Error(Kind::kReply, std::string(reply->str, reply->len))};
  }
  return {std::move(reply), errors::Error{}};
}

// The timeout covers connecting only; later reads and writes on the connection get 5 seconds each.
errors::Result<ContextPtr> Connect(int port, const std::string& password,
                                             std::chrono::milliseconds timeout) {
  ContextPtr c(redisConnectWithTimeout("127.0.0.1", port, ToTimeval(timeout)));
  if (!c) return {nullptr, errors::Error(Kind::kFailed, "redis: cannot allocate a context")};
  if (c->err != 0) return {nullptr, textfmt::Errorf(Kind::kUnavailable, "redis: %s", c->errstr)};
  redisSetTimeout(c.get(), ToTimeval(std::chrono::seconds(5)));
  // AUTH is sent only when there is a password, since a server without one answers it with an
  // error.
  if (!password.empty()) {
    if (auto [r, err] = RawCommand(c.get(), {"AUTH", password}); err) return {nullptr, err};
  }
  return {std::move(c), errors::Error{}};
}

// The last 2000 bytes of the file: of a 5000-byte log, those from offset 3000. A file that cannot
// be opened gives an empty text.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

// dir_ reads temp_, so temp_ must stay declared before it in the class.
RedisServer::RedisServer(RedisServerOptions options, std::string program, int port)
    : options_(std::move(options)),
      program_(std::move(program)),
      dir_(temp_.String()),
      port_(port),
      address_(textfmt::Sprintf("127.0.0.1:%d", port)) {}

errors::Result<std::unique_ptr<RedisServer>> RedisServer::Start(RedisServerOptions options) {
  auto [program, find_err] = FindProgram(ServerBinary());
  if (find_err) return {nullptr, find_err};
  // A port can be taken between FreeLoopbackPort and the server's bind: try a few.
  errors::Error last;
  // A given port is tried once, a picked one up to five times, with a new port and directory each
  // time. Any launch failure leads to another try, not just a taken port, so a server that never
  // answers can take 5 x 10 s with the default ready_timeout.
  for (int attempt = 0; attempt < (options.port != 0 ? 1 : 5); ++attempt) {
    const int port = options.port != 0 ? options.port : FreeLoopbackPort();
    if (port == 0) return {nullptr, errors::Error(Kind::kFailed, "no free loopback port")};
    std::unique_ptr<RedisServer> server(new RedisServer(options, program, port));
    if (!server->temp_.Made()) return {nullptr, server->temp_.Error()};
    last = server->Launch();
    if (!last) return {std::move(server), errors::Error{}};
  }
  return {nullptr, last};
}

RedisServer::~RedisServer() {
  (void)Stop();  // nobody is left to act on it; the directory goes after it
}

// Expects process_ to be null, and leaves it null again on every failure, which is what lets
// Restart call it in a loop. Port and directory belong to the object, so a relaunch comes up at
// the same address. The log goes into the directory because WaitReady quotes it when the server
// dies early.
errors::Error RedisServer::Launch() {
  std::vector<std::string> args = {program_,
                                   "--port", std::to_string(port_),
                                   "--bind", "127.0.0.1",
                                   "--dir", dir_,
                                   "--save", "",
                                   "--appendonly", "no",
                                   "--daemonize", "no",
                                   "--logfile", dir_ + "/redis.log",
                                   "--enable-debug-command", "local"};
  if (!options_.password.empty()) {
    args.push_back("--requirepass");
    args.push_back(options_.password);
  }
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  process_ = std::make_unique<Process>(Process::Options{std::move(args), {}, {}, "", /*die_with_parent=*/true});
  if (!process_->Started()) {
    // Copied before the reset destroys the process object that holds it.
    const std::string why = process_->Stderr();
    process_.reset();
    return errors::Error(Kind::kFailed, why);
  }
  if (auto err = WaitReady(options_.ready_timeout)) {
    (void)Stop();  // the server did not come up: its error is the one to report
    return err;
  }
  return {};
}

errors::Error RedisServer::WaitReady(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  errors::Error last;
  while (std::chrono::steady_clock::now() < deadline) {
    // A wait of zero only polls. Looking for an exit first reports a failed bind at once, with its
    // log, instead of after the whole timeout.
    if (process_->Wait(std::chrono::milliseconds(0))) {
      const std::string status = process_->StatusText();
      process_.reset();
      return textfmt::Errorf(Kind::kFailed, "%s on port %d ended at start (%s): %s", program_, port_, status,
                             Tail(dir_ + "/redis.log"));
    }
    // The short connect timeout brings the loop back soon to check on the process.
    auto [c, err] = Connect(port_, options_.password, std::chrono::milliseconds(200));
    if (!err) {
      auto [reply, perr] = RawCommand(c.get(), {"PING"});
      if (!perr) return {};
      // A server still loading its data answers PING with an error, which lands here and is tried
      // again.
      err = perr;
    }
    last = err;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return textfmt::Errorf(Kind::kTimeout, "redis-server on port %d does not answer: %v", port_, last);
}

// Does nothing when the server is already stopped, so the destructor may call it at any time.
// SIGKILL gives the server no chance to shut down in order. process_ is dropped even if the wait
// runs out, so Running() is false afterwards either way.
errors::Error RedisServer::Stop() {
  if (!process_) return {};
  process_->Signal(SIGKILL);
  const bool ended = process_->Wait(std::chrono::seconds(30)).has_value();
  process_.reset();
  return ended ? errors::Error{} : errors::Error(Kind::kTimeout, "redis-server did not end after SIGKILL");
}

errors::Error RedisServer::Restart() {
  if (process_) return errors::Error(Kind::kState, "redis-server is running");
  // The old listening socket may linger a moment after the kill.
  errors::Error err;
  // Up to 20 launches with 50 ms after each failure, about 1 s of pauses on top of the launches
  // themselves.
  for (int attempt = 0; attempt < 20; ++attempt) {
    err = Launch();
    if (!err) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return err;
}

errors::Error RedisServer::Restart(std::vector<std::string> extra_args) {
  // Stored before Restart checks for a running server: call Stop first, or the call fails with
  // kState while the new arguments stay for the next launch.
  options_.extra_args = std::move(extra_args);
  return Restart();
}

errors::Error RedisServer::RestartWith(RedisServerOptions options) {
  // Launch uses port_, which does not change; this keeps the stored options as Start got them.
  options.port = options_.port;
  options_ = std::move(options);
  return Restart();
}

// Each call has its own connection, so state such as SELECT or MULTI does not last from one call
// to the next.
errors::Result<RedisReply> RedisServer::Command(const std::vector<std::string>& args) const {
  auto [c, err] = Connect(port_, options_.password, std::chrono::seconds(2));
  if (err) return {{}, err};
  auto [reply, cerr] = RawCommand(c.get(), args);
  if (cerr) return {{}, cerr};
  return {Convert(*reply), {}};
}

// ---- MONITOR -----------------------------------------------------------

struct RedisMonitor::Impl {
  // Borrowed: the server must outlive the monitor.
  const RedisServer* server = nullptr;
  ContextPtr conn;
  // Numbers the markers, so that each Drain looks for one of its own.
  int fences = 0;
};

RedisMonitor::RedisMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
RedisMonitor::~RedisMonitor() = default;

errors::Result<std::unique_ptr<RedisMonitor>> RedisMonitor::Open(const RedisServer& server) {
  auto [c, err] = Connect(server.Port(), server.Password(), std::chrono::seconds(2));
  if (err) return {nullptr, err};
  // Reads the OK that answers MONITOR, which leaves only feed lines for Drain.
  if (auto [r, merr] = RawCommand(c.get(), {"MONITOR"}); merr) return {nullptr, merr};
  auto impl = std::make_unique<Impl>();
  impl->server = &server;
  impl->conn = std::move(c);
  return {std::unique_ptr<RedisMonitor>(new RedisMonitor(std::move(impl))), errors::Error{}};
}

errors::Result<std::vector<std::vector<std::string>>> RedisMonitor::Drain() {
  std::string fence = textfmt::Sprintf("tm-monitor-fence-%d", ++impl_->fences);
  // Commands answered before this point are ahead of the marker in the feed, so reading up to the
  // marker collects them all.
  if (auto [r, err] = impl_->server->Command({"ECHO", fence}); err) return {{}, err};
  std::vector<std::vector<std::string>> commands;
  while (true) {
    void* raw = nullptr;
    // Blocks until a line arrives or the connection's 5-second timeout ends the wait with an
    // error.
    if (redisGetReply(impl_->conn.get(), &raw) != REDIS_OK) {
      return {{}, textfmt::Errorf(Kind::kUnavailable, "monitor: %s", impl_->conn->errstr)};
    }
    ReplyPtr reply(static_cast<redisReply*>(raw));
    if (reply->type != REDIS_REPLY_STATUS) continue;
    auto [args, err] = ParseMonitorLine(std::string(reply->str, reply->len));
    if (err) return {{}, err};
    if (args.empty()) continue;
    std::string name = args[0];
    // Upper case is for the comparisons only; the caller gets the name as it was sent.
    for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Must come before the filter below, which matches this marker too: it would be skipped and
    // the loop would wait for lines until the timeout.
    if (name == "ECHO" && args.size() == 2 && args[1] == fence) break;
    // Drops AUTH from any client, and markers left in the feed by a Drain that failed before
    // reaching them. An ECHO of other text is kept.
    if (name == "AUTH" || (name == "ECHO" && args.size() == 2 && args[1].starts_with("tm-monitor-fence-"))) {
      continue;
    }
    commands.push_back(std::move(args));
  }
  return {std::move(commands), {}};
}

// Skips the prefix up to the first "] ", then reads quoted arguments: 1.0 [0 x] "GET" "a\x00"
// gives GET and a two-byte string, an a and a NUL. A line with nothing after the prefix gives an
// empty list, not an error.
errors::Result<std::vector<std::string>> ParseMonitorLine(const std::string& line) {
  auto bad = [&] { return errors::Error(Kind::kProtocol, "monitor: cannot read line " + line); };
  auto close = line.find("] ");
  if (close == std::string::npos) return {{}, bad()};
  std::vector<std::string> args;
  size_t i = close + 2;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] != '"') return {{}, bad()};
    ++i;
    std::string arg;
    bool ended = false;
    while (i < line.size()) {
      char ch = line[i++];
      if (ch == '"') {
        ended = true;
        break;
      }
      if (ch != '\\') {
        arg.push_back(ch);
        continue;
      }
      // A backslash at the very end has nothing to escape.
      if (i >= line.size()) return {{}, bad()};
      char esc = line[i++];
      switch (esc) {
        case 'n': arg.push_back('\n'); break;
        case 'r': arg.push_back('\r'); break;
        case 't': arg.push_back('\t'); break;
        case 'a': arg.push_back('\a'); break;
        case 'b': arg.push_back('\b'); break;
        case 'x': {
          unsigned value = 0;
          // Exactly two hex digits are needed. The length is checked first to stay inside the
          // line; for \x4" the parse stops after one digit, short of the expected end, and the
          // line is refused.
          if (i + 2 > line.size() ||
              std::from_chars(line.data() + i, line.data() + i + 2, value, 16).ptr != line.data() + i + 2) {
            return {{}, bad()};
          }
          arg.push_back(static_cast<char>(value));
          i += 2;
          break;
        }
        // Covers \" and \\, which stand for the character itself.
        default: arg.push_back(esc); break;
      }
    }
    if (!ended) return {{}, bad()};
    args.push_back(std::move(arg));
  }
  return {std::move(args), {}};
}

}  // namespace testsupport
