#include "pkg/redis/connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>

#include "pkg/redis/hiredis_errors.h"
#include "platform/textfmt/textfmt.h"

namespace redis {
namespace {

timeval ToTimeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

Reply ToReply(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::kStatus;
      out.str.assign(r.str, r.len);
      break;
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::kString;
      out.str.assign(r.str, r.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r.integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      out.elements.reserve(r.elements);
      for (size_t i = 0; i < r.elements; ++i) out.elements.push_back(ToReply(*r.element[i]));
      break;
    default:
      break;
  }
  return out;
}

// A refusal of the connection's set-up is about the server or the settings,
// never about the command the caller wanted to send.
errors::Error SetupError(errors::Error err) {
  if (err.kind() == errors::Kind::kReply) return errors::Error(errors::Kind::kNotReady, err.Text());
  return err;
}

}  // namespace

errors::Result<std::unique_ptr<Connection>> Connection::Open(const Options& options) {
  auto [target, err] = SplitAddress(options.addr);
  if (err) return {nullptr, err};
  errno = 0;
  ContextPtr ctx(redisConnectWithTimeout(target.host.c_str(), target.port, ToTimeval(options.dial_timeout)));
  int saved = errno;
  if (!ctx) return {nullptr, errors::Error(errors::Kind::kFailed, "redis: cannot allocate a connection")};
  if (ctx->err != 0) return {nullptr, ContextError(*ctx, saved, options.addr)};
  if (redisSetTimeout(ctx.get(), ToTimeval(options.read_timeout)) != REDIS_OK) {
    saved = errno;
    return {nullptr, ContextError(*ctx, saved, options.addr)};
  }
  redisEnableKeepAlive(ctx.get());

  std::unique_ptr<Connection> conn(new Connection(std::move(ctx), options.addr));
  if (!options.password.empty()) {
    const std::string_view auth[] = {"AUTH", options.password};
    if (auto [reply, aerr] = conn->Command(auth); aerr) return {nullptr, SetupError(aerr)};
  }
  if (options.db != 0) {
    const std::string db = std::to_string(options.db);
    const std::string_view select[] = {"SELECT", db};
    if (auto [reply, serr] = conn->Command(select); serr) return {nullptr, SetupError(serr)};
  }
  conn->served_ = false;  // AUTH and SELECT are the set-up
  return {std::move(conn), errors::Error{}};
}

errors::Result<Reply> Connection::Command(std::span<const std::string_view> args) {
  if (broken_) return {{}, textfmt::Errorf(errors::Kind::kClosed, "redis %s: connection is broken", addr_)};
  if (errors::Error err = SetArgv(args)) return {{}, err};
  errno = 0;
  ReplyPtr reply(static_cast<redisReply*>(
      redisCommandArgv(ctx_.get(), static_cast<int>(argv_.size()), argv_.data(), lens_.data())));
  int saved = errno;
  if (!reply) {
    broken_ = true;
    return {{}, ContextError(*ctx_, saved, addr_)};
  }
  served_ = true;
  if (reply->type == REDIS_REPLY_ERROR) return {{}, ReplyError(*reply)};
  Reply out = ToReply(*reply);
  return {std::move(out), errors::Error{}};
}

bool ClosedAfterServing(const Connection& conn, const errors::Error& err) {
  return conn.Served() && (err.kind() == errors::Kind::kClosed || err.kind() == errors::Kind::kUnavailable);
}

errors::Error Connection::SetArgv(std::span<const std::string_view> args) {
  if (args.empty() || args.size() > static_cast<size_t>(INT_MAX)) {
    return errors::Error(errors::Kind::kInvalid, "redis: a command needs 1 to INT_MAX arguments");
  }
  argv_.clear();
  lens_.clear();
  for (auto a : args) {
    argv_.push_back(a.data());
    lens_.push_back(a.size());
  }
  return {};
}

bool Connection::Healthy() const {
  if (broken_ || ctx_->err != 0) return false;
  char byte;
  ssize_t n = ::recv(ctx_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;                 // closed by the server
  if (n > 0) return false;                  // unasked data: the stream is out of step
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

}  // namespace redis
