// The process-wide Redis client.
//
// Init builds a client from the settings, proves it with PING and only then
// makes it current; Client hands out the current one. A replaced client is
// never closed by the holder: whoever took it finishes on it, and it goes
// away with its last holder. A reload whose server does not answer yet
// leaves its settings pending: the holder keeps trying them in the
// background (see holder.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pkg/redis/holder.h"
#include "pkg/redis/pooled_client.h"
#include "platform/errors/errors.h"

namespace redis {

// What secures every connection of a client: an ACL user (AUTH username
// password) and TLS. Empty: the plain port, AUTH password alone.
struct Security {
  std::string username;
  std::optional<TlsOptions> tls;
};

// pool_size 0 keeps the client's default; pool_timeout is the read time-out
// in whole seconds, 0 keeps the client's default. A non-empty cluster names
// seed nodes of a Redis Cluster: addr is not used, password and pool_timeout
// apply to every node, pool_size to each master's pool, and db must be 0.
// Holds the holder's write lock across the creation and the proof (PING;
// for a cluster, every slot covered and every master answering PING), so
// Client waits meanwhile. Returns the proof's error unchanged (the current
// client stays as it was) or none (the new client is current). Settings
// pending from an earlier reload are given up either way. Logs nothing.
// A TLS CA, certificate or key file that cannot be read is kInvalid.
errors::Error Init(std::string_view addr, std::string_view password, std::int64_t db,
                   std::int64_t pool_size, std::int64_t pool_timeout, std::span<const std::string> cluster = {},
                   const Security& security = {});

// Init for a reload: when the proof fails, reports.failed hears of it and the
// holder keeps trying these settings in the background, with back-off from
// 100 ms doubling to 5 s, until a proof succeeds (the new client becomes
// current, then reports.switched) or a later Init replaces them; settings
// that can never work (kInvalid) are refused without being kept.
errors::Error InitOrKeepTrying(std::string_view addr, std::string_view password, std::int64_t db,
                               std::int64_t pool_size, std::int64_t pool_timeout, std::span<const std::string> cluster,
                               Holder::Reports reports, const Security& security = {});

// The current client; nullptr until an Init has succeeded.
std::shared_ptr<PooledClient> Client();

// True while a reload's settings wait for their server; any thread.
bool SettingsPending();

// How often a caller that waits out a failure tries again while the current
// cluster client awaits a fail-over (see ClusterClient::AwaitsFailover: for
// at most a minute after the first failed try).
inline constexpr std::chrono::milliseconds kFailoverPoll{250};

// The wait before a command that failed is tried again: backoff, but at most
// kFailoverPoll while the current client awaits a fail-over, so that a
// promoted replica takes the command soon after the promotion. Any thread;
// never waits for the holder.
std::chrono::milliseconds RetryAfter(std::chrono::milliseconds backoff);

// What the cluster clients of the one holder did; any thread.
const ClusterCounters& HolderCounters();

// False while the current client is a cluster client whose slot map leaves
// a slot unserved; true otherwise, and while an Init holds the holder (it
// never waits). Any thread.
bool Covered();

}  // namespace redis
