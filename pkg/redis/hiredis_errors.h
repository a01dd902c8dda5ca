// The one translation of hiredis failures into errors::Kind.
#pragma once

#include <hiredis/hiredis.h>

#include <string_view>

#include "platform/errors/errors.h"

namespace redis {

// The failure recorded in c after a call; saved_errno is errno read right
// after that call (hiredis keeps only the text). I/O errors with EAGAIN,
// EWOULDBLOCK or ETIMEDOUT are kTimeout, other I/O errors and failed name
// lookups kUnavailable, EOF kClosed, protocol errors kProtocol.
errors::Error ContextError(const redisContext& c, int saved_errno, std::string_view addr);

// An error reply of the server, with the server's text: kNotReady when its
// code says the server cannot serve for now (LOADING, BUSY, READONLY, OOM,
// NOAUTH ...), kReply when the command or the key is at fault (WRONGTYPE, ERR ...).
errors::Error ReplyError(const redisReply& reply);

}  // namespace redis
