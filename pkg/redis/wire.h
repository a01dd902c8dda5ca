// RESP over a transport: commands written by AppendCommand, replies read by
// hiredis's reply reader, the bytes carried by the transport.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pkg/redis/hiredis_handles.h"
#include "pkg/redis/transport.h"
#include "platform/errors/errors.h"

namespace redis {

using ReaderPtr = handles::Handle<redisReader, redisReaderFree>;

class Wire {
 public:
  // kFailed when the reader cannot be made.
  static errors::Result<std::unique_ptr<Wire>> Over(std::unique_ptr<Transport> transport, std::string addr);

  // Adds one command to what the next Flush writes; kInvalid for no
  // arguments or more than INT_MAX.
  errors::Error Append(std::span<const std::string_view> args);
  // Writes what was appended; the transport's errors.
  errors::Error Flush();
  // Flushes, then reads the next reply, error replies included. kProtocol
  // with the reader's text for bytes that are not RESP.
  errors::Result<ReplyPtr> Next();

  // Nothing is buffered or waiting to be read, and the stream is open.
  bool Idle() const;

 private:
  Wire(std::unique_ptr<Transport> transport, ReaderPtr reader, std::string addr)
      : transport_(std::move(transport)), reader_(std::move(reader)), addr_(std::move(addr)) {}

  std::unique_ptr<Transport> transport_;
  ReaderPtr reader_;
  std::string addr_;
  std::string out_;  // formatted commands not yet written
};

}  // namespace redis
