// The redis section's user and TLS keys as the Redis client takes them, and
// the warning line of a start or reload with verification off.
#pragma once

#include "config/entity.h"
#include "pkg/redis/redis.h"

namespace config {

// TLS only with tls: true; its files and server name apply only then.
redis::Security RedisSecurity(const EntityRedis& section);

// Logs one warning line when TLS is on and tls_insecure_skip_verify is true.
void WarnIfRedisUnverified(const EntityRedis& section);

}  // namespace config
