// Many commands on one connection: one write for all of them, then their
// replies read in order, over the connection's own buffers.
#include "pkg/redis/connection.h"
#include "pkg/redis/hiredis_errors.h"
#include "platform/textfmt/textfmt.h"

namespace redis {

errors::Result<std::size_t> Connection::SendMany(std::span<const std::span<const std::string_view>> commands,
                                                 std::vector<errors::Error>& reply_errors) {
  if (broken_) return {0, textfmt::Errorf(errors::Kind::kClosed, "redis %s: connection is broken", addr_)};
  for (const auto& args : commands) {
    if (errors::Error err = wire_->Append(args)) {
      // Commands appended so far are still in the output buffer.
      broken_ = true;
      return {0, err};
    }
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The first call writes the whole buffer before it reads.
    auto [reply, err] = wire_->Next();
    if (err) {
      broken_ = true;
      return {i, err};
    }
    served_ = true;
    reply_errors.push_back(reply->type == REDIS_REPLY_ERROR ? ReplyError(*reply) : errors::Error{});
  }
  return {commands.size(), errors::Error{}};
}

}  // namespace redis
