/*
 * Turns commands into RESP bytes for a transport and the bytes that come back into replies. Append
 * formats into out_, Flush sends and empties it, and Next flushes before it feeds the reader until
 * one whole reply is there. Several commands can be appended at once and their replies taken in
 * order, one Next for each.
 */
#include "pkg/redis/wire.h"

#include <climits>
#include <utility>

#include "pkg/redis/resp_command.h"
#include "platform/textfmt/textfmt.h"

namespace redis {

errors::Result<std::unique_ptr<Wire>> Wire::Over(std::unique_ptr<Transport> transport, std::string addr) {
  ReaderPtr reader(redisReaderCreate());
  if (!reader) return {nullptr, errors::Error(errors::Kind::kFailed, "redis: cannot allocate a connection")};
  return {std::unique_ptr<Wire>(new Wire(std::move(transport), std::move(reader), std::move(addr))), errors::Error{}};
}

errors::Error Wire::Append(std::span<const std::string_view> args) {
  if (args.empty() || args.size() > static_cast<size_t>(INT_MAX)) {
    return errors::Error(errors::Kind::kInvalid, "redis: a command needs 1 to INT_MAX arguments");
  }
  AppendCommand(out_, args);
  return {};
}

errors::Error Wire::Flush() {
  if (out_.empty()) return {};
  errors::Error err = transport_->Write(out_);
  // Emptied after a failure too: some bytes may already be sent, and a second Flush must not
  // repeat them.
  out_.clear();
  return err;
}

errors::Result<ReplyPtr> Wire::Next() {
  if (errors::Error err = Flush()) return {nullptr, err};
  char buf[16 * 1024];  // as much as hiredis reads at a time
  for (;;) {
    void* raw = nullptr;
    // The reader is asked before the transport because one read can bring several replies.
    // REDIS_OK with a null raw means that the reply is still incomplete.
    if (redisReaderGetReply(reader_.get(), &raw) != REDIS_OK) {
      return {nullptr, textfmt::Errorf(errors::Kind::kProtocol, "redis %s: %s", addr_, reader_->errstr)};
    }
    if (raw != nullptr) return {ReplyPtr(static_cast<redisReply*>(raw)), errors::Error{}};
    auto [n, err] = transport_->Read(buf);
    if (err) return {nullptr, err};
    if (redisReaderFeed(reader_.get(), buf, n) != REDIS_OK) {
      return {nullptr, textfmt::Errorf(errors::Kind::kProtocol, "redis %s: %s", addr_, reader_->errstr)};
    }
  }
}

bool Wire::Idle() const {
  // The reader keeps what came after the last reply in its buffer.
  return out_.empty() && reader_->pos == reader_->len && transport_->Idle();
}

}  // namespace redis
