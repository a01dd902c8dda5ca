// Many commands on one connection: one write for all of them, then their
// replies read in order, over the connection's own buffers.
#include "pkg/redis/connection.h"
#include "pkg/redis/hiredis_errors.h"
#include "platform/textfmt/textfmt.h"

namespace redis {

errors::Result<std::size_t> Connection::SendMany(std::span<const std::span<const std::string_view>> commands,
                                                 std::vector<errors::Error>& reply_errors) {
  if (errors::Error err = WriteMany(commands)) return {0, err};
  return ReadMany(commands.size(), reply_errors);
}

errors::Error Connection::WriteMany(std::span<const std::span<const std::string_view>> commands) {
  if (broken_) return textfmt::Errorf(errors::Kind::kClosed, "redis %s: connection is broken", addr_);
  for (const auto& args : commands) {
    if (errors::Error err = wire_->Append(args)) {
      // Commands appended so far are still in the output buffer.
      broken_ = true;
      return err;
    }
  }
  if (errors::Error err = wire_->Flush()) {
    broken_ = true;
    return err;
  }
  return {};
}

errors::Result<std::size_t> Connection::ReadMany(std::size_t count, std::vector<errors::Error>& reply_errors) {
  if (broken_) return {0, textfmt::Errorf(errors::Kind::kClosed, "redis %s: connection is broken", addr_)};
  for (std::size_t i = 0; i < count; ++i) {
    auto [reply, err] = wire_->Next();
    if (err) {
      broken_ = true;
      return {i, err};
    }
    served_ = true;
    reply_errors.push_back(reply->type == REDIS_REPLY_ERROR ? ReplyError(*reply) : errors::Error{});
  }
  return {count, errors::Error{}};
}

}  // namespace redis
