// The one translation of hiredis failures into errors::Kind.
#pragma once

#include <hiredis/hiredis.h>

#include <string_view>

#include "platform/errors/errors.h"

namespace redis {

// The failure recorded in c after a call; saved_errno is errno read right
// after that call (hiredis keeps only the text). I/O errors with EAGAIN,
// EWOULDBLOCK or ETIMEDOUT are kTimeout, other I/O errors and failed name
// lookups kUnavailable, EOF kClosed, protocol errors kProtocol (the connection is
// broken then; a sender still waits it out, see Dropped in reason.h).
errors::Error ContextError(const redisContext& c, int saved_errno, std::string_view addr);

// An error reply of the server, with the server's text: kReply when it is
// known to be about the command or the key (CommandFault: WRONGTYPE and a few
// argument errors), kNotReady for every other one (LOADING, READONLY, NOPERM,
// "ERR max number of clients reached", any ERR not on that list ...), since
// only the server, its settings or the connection can be at fault then.
errors::Error ReplyError(const redisReply& reply);

}  // namespace redis
