// Owners of hiredis handles: the only place that frees them.
#pragma once

#include <hiredis/hiredis.h>

#include "platform/handles/handle.h"

namespace redis {

using ContextPtr = handles::Handle<redisContext, redisFree>;
using ReplyPtr = handles::Handle<redisReply, freeReplyObject>;

}  // namespace redis
