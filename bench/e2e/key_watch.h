// Times a consumer from outside by the number of keys on the server: the
// window opens at the first poll that sees a key and closes at the first
// poll that sees them all.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "bench/e2e/plain_redis.h"
#include "platform/errors/errors.h"

namespace bench_e2e {

struct WatchOptions {
  std::chrono::milliseconds interval{20};
  std::chrono::milliseconds start_timeout{std::chrono::seconds(90)};  // until the first key
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};  // without a new key
  // Called once, right after the poll that opens the window.
  std::function<void()> on_open;
};

struct Window {
  std::chrono::steady_clock::time_point first_seen;
  std::chrono::steady_clock::time_point done;
  long long keys_at_first_seen = 0;  // written before the window opened

  double Seconds() const { return std::chrono::duration<double>(done - first_seen).count(); }
  // Messages handled inside the window per second.
  double MessagesPerSecond(long long total_keys, int keys_per_message) const;
};

// The keys on the server(s) watched, or why they cannot be counted.
using KeyCount = std::function<errors::Result<long long>()>;

// Polls count() until it reaches total_keys. Fails when alive() turns false
// first (the consumer ended), or on a time-out of the options.
errors::Result<Window> WatchKeys(const KeyCount& count, long long total_keys,
                                                         const std::function<bool()>& alive,
                                                         const WatchOptions& options = {});
// The same with the DBSIZE of one server.
errors::Result<Window> WatchKeys(PlainRedis& conn, long long total_keys, const std::function<bool()>& alive,
                                           const WatchOptions& options = {});

}  // namespace bench_e2e
