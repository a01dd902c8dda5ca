#include "pkg/redis/reason.h"

namespace redis {

std::string_view ReplyCode(std::string_view reply_text) {
  return reply_text.substr(0, reply_text.find(' '));
}

std::string_view ErrorReason(const errors::Error& err) {
  using errors::Kind;
  switch (err.kind()) {
    case Kind::kReply:
    case Kind::kNotReady: return ReplyCode(err.Text());
    case Kind::kUnavailable:
    case Kind::kTimeout:
    case Kind::kClosed: return "unreachable";
    default: return errors::KindName(err.kind());
  }
}

}  // namespace redis
