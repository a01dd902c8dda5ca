#include "pkg/redis/hiredis_errors.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "pkg/redis/reason.h"
#include "platform/textfmt/textfmt.h"

namespace redis {
namespace {

// Error codes by which the server says that it, not the command, is the
// problem for now: the same command can succeed later, or on the server a
// reload of the settings moves to.
constexpr std::array<std::string_view, 11> kNotReadyCodes = {
    "LOADING",  "BUSY",   "TRYAGAIN", "MASTERDOWN", "CLUSTERDOWN", "READONLY",
    "MISCONF",  "OOM",    "NOAUTH",   "WRONGPASS",  "NOREPLICAS",
};

}  // namespace

errors::Error ContextError(const redisContext& c, int saved_errno, std::string_view addr) {
  using errors::Kind;
  Kind kind = Kind::kFailed;
  std::string_view text = c.errstr;
  switch (c.err) {
    case REDIS_ERR_IO:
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
  const bool not_ready =
      std::find(kNotReadyCodes.begin(), kNotReadyCodes.end(), ReplyCode(text)) != kNotReadyCodes.end();
  return errors::Error(not_ready ? errors::Kind::kNotReady : errors::Kind::kReply, std::move(text));
}

}  // namespace redis
