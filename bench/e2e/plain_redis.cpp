/*
 * Runs blocking Redis commands over one connection that is either a hiredis context or a TLS peer.
 * The two Connect functions fill exactly one of the two handles, and Command picks its path by
 * whether the TLS one is set. Both paths turn a missing reply and an error reply into an error, so
 * callers need to check only that. The argument arrays are members reused by each command, so one
 * object serves one thread at a time.
 */
#include "bench/e2e/plain_redis.h"

#include <cerrno>

#include "pkg/redis/hiredis_errors.h"
#include "platform/textfmt/textfmt.h"

namespace bench_e2e {

errors::Result<std::unique_ptr<PlainRedis>> PlainRedis::Connect(const std::string& host, int port) {
  const std::string addr = textfmt::Sprintf("%s:%d", host, port);
  // Cleared so that the errno passed to ContextError below cannot be left over from an earlier
  // call.
  errno = 0;
  redis::ContextPtr ctx(redisConnect(host.c_str(), port));
  // hiredis returns null only when it cannot allocate the context; a failed connection comes back
  // as a context with err set.
  if (!ctx) return {nullptr, errors::Error(errors::Kind::kFailed, "redis " + addr + ": out of memory")};
  if (ctx->err != 0) return {nullptr, redis::ContextError(*ctx, errno, addr)};
  return {std::unique_ptr<PlainRedis>(new PlainRedis(std::move(ctx), nullptr, addr)), errors::Error{}};
}

errors::Result<std::unique_ptr<PlainRedis>> PlainRedis::ConnectTls(const std::string& host, int port,
                                                                   const std::string& ca_file) {
  const std::string addr = textfmt::Sprintf("%s:%d", host, port);
  std::string why;
  auto tls = bench::TlsPeer::Connect(host, port, ca_file, &why);
  if (!tls) return {nullptr, errors::Error(errors::Kind::kTls, "redis " + addr + ": tls: " + why)};
  return {std::unique_ptr<PlainRedis>(new PlainRedis(nullptr, std::move(tls), addr)), errors::Error{}};
}

errors::Result<redis::ReplyPtr> PlainRedis::Command(std::span<const std::string_view> args) {
  argv_.clear();
  lens_.clear();
  for (auto a : args) {
    // Only the pointers are kept, so the caller's strings must live until the reply is in. Views
    // need not end in a zero byte, which is why the lengths go along.
    argv_.push_back(a.data());
    lens_.push_back(a.size());
  }
  const int argc = static_cast<int>(argv_.size());
  if (tls_) {
    redis::ReplyPtr reply(tls_->Command(argc, argv_.data(), lens_.data()));
    if (!reply) return {nullptr, errors::Error(errors::Kind::kUnavailable, "redis " + addr_ + ": tls connection failed")};
    if (reply->type == REDIS_REPLY_ERROR) {
      // Built before the reply is moved out. The caller gets both, the error and the reply it came
      // from.
      auto err = redis::ReplyError(*reply);
      return {std::move(reply), err};
    }
    return {std::move(reply), errors::Error{}};
  }
  errno = 0;
  redis::ReplyPtr reply(static_cast<redisReply*>(redisCommandArgv(ctx_.get(), argc, argv_.data(), lens_.data())));
  // No reply means the connection itself failed, and the reason is in the context.
  if (!reply) return {nullptr, redis::ContextError(*ctx_, errno, addr_)};
  if (reply->type == REDIS_REPLY_ERROR) {
    auto err = redis::ReplyError(*reply);
    return {std::move(reply), err};
  }
  return {std::move(reply), errors::Error{}};
}

errors::Result<long long> PlainRedis::DBSize() {
  auto [reply, err] = Command({"DBSIZE"});
  if (err) return {0, err};
  if (reply->type != REDIS_REPLY_INTEGER) return {0, errors::Error(errors::Kind::kProtocol, "DBSIZE: not an integer")};
  return {reply->integer, errors::Error{}};
}

errors::Error PlainRedis::FlushAll() { return Command({"FLUSHALL"}).err; }

}  // namespace bench_e2e
