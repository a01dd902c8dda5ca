// The process-wide Redis client.
//
// Init builds a client from the settings, proves it with PING and only then
// makes it current; Client hands out the current one. A replaced client is
// never closed by the holder: whoever took it finishes on it, and it goes
// away with its last holder.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pkg/redis/pooled_client.h"
#include "platform/errors/errors.h"

namespace redis {

// pool_size 0 keeps the client's default; pool_timeout is the read time-out
// in whole seconds, 0 keeps the client's default. Holds the holder's write
// lock across the creation and the PING, so Client waits meanwhile. Returns
// the PING's error unchanged (the current client stays as it was) or none
// (the new client is current). Logs nothing.
errors::Error Init(std::string_view addr, std::string_view password, std::int64_t db,
                   std::int64_t pool_size, std::int64_t pool_timeout);

// The current client; nullptr until an Init has succeeded.
std::shared_ptr<PooledClient> Client();

}  // namespace redis
