/*
 * Turns hiredis failures into errors with a kind that callers can act on. ContextError handles
 * calls that gave no usable result, ReplyError handles error replies that arrived whole.
 */
#include "pkg/redis/hiredis_errors.h"

#include <cerrno>
#include <string>

#include "pkg/redis/reason.h"
#include "platform/textfmt/textfmt.h"

namespace redis {

errors::Error ContextError(const redisContext& c, int saved_errno, std::string_view addr) {
  using errors::Kind;
  Kind kind = Kind::kFailed;
  std::string_view text = c.errstr;
  switch (c.err) {
    case REDIS_ERR_IO:
      // A read that outlasts the socket's time-out fails with EAGAIN, whose system text says
      // little, so "i/o timeout" replaces it.
      if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK || saved_errno == ETIMEDOUT) {
        kind = Kind::kTimeout;
        text = "i/o timeout";
      } else {
        kind = Kind::kUnavailable;
      }
      break;
    case REDIS_ERR_EOF: kind = Kind::kClosed; break;
    case REDIS_ERR_PROTOCOL: kind = Kind::kProtocol; break;
    case REDIS_ERR_OTHER: kind = Kind::kUnavailable; break;  // name lookup, socket creation
    case REDIS_ERR_OOM: kind = Kind::kFailed; break;
    default: break;
  }
  if (text.empty()) text = "unknown error";
  return textfmt::Errorf(kind, "redis %s: %s", addr, text);
}

errors::Error ReplyError(const redisReply& reply) {
  std::string text(reply.str, reply.len);
  // Classified before the text is moved into the error on the next line.
  const errors::Kind kind = CommandFault(text) ? errors::Kind::kReply : errors::Kind::kNotReady;
  return errors::Error(kind, std::move(text));
}

}  // namespace redis
