/*
 * Polls a key counter until it reaches a target and stamps two moments on the way, so that a
 * consumer's speed can be measured from outside it. One loop does the work; the overload for a
 * connection only wraps DBSIZE as the counter. Every exit returns the window as far as it was
 * filled, with an error on all but the completed one.
 */
#include "bench/e2e/key_watch.h"

#include <thread>

#include "platform/textfmt/textfmt.h"

namespace bench_e2e {

double Window::MessagesPerSecond(long long total_keys, int keys_per_message) const {
  const double seconds = Seconds();
  if (seconds <= 0) return 0;
  // Keys already there when the window opened are left out: 1000 keys in all, 100 at first sight,
  // 3 per message and 2 s give 900 / 3 / 2 = 150.
  return static_cast<double>(total_keys - keys_at_first_seen) / keys_per_message / seconds;
}

errors::Result<Window> WatchKeys(PlainRedis& conn, long long total_keys, const std::function<bool()>& alive,
                                           const WatchOptions& options) {
  return WatchKeys([&conn] { return conn.DBSize(); }, total_keys, alive, options);
}

errors::Result<Window> WatchKeys(const KeyCount& count, long long total_keys,
                                                         const std::function<bool()>& alive,
                                                         const WatchOptions& options) {
  using Clock = std::chrono::steady_clock;
  Window window;
  bool opened = false;
  long long last = 0;
  auto last_change = Clock::now();
  const auto started = last_change;
  for (;;) {
    auto [keys, err] = count();
    const auto now = Clock::now();
    if (err) return {window, err};
    // Comes before the completion check, so a first poll that finds all keys still sets
    // first_seen; the window then has no length and the rate is 0.
    if (!opened && keys > 0) {
      opened = true;
      window.first_seen = now;
      window.keys_at_first_seen = keys;
      if (options.on_open) options.on_open();
    }
    if (keys >= total_keys) {
      window.done = now;
      return {window, errors::Error{}};
    }
    if (keys != last) {
      last = keys;
      last_change = now;
    }
    // Asked only after the count fell short, so a consumer that is already gone when all keys are
    // there still succeeds.
    if (!alive()) {
      return {window, textfmt::Errorf(errors::Kind::kState, "the consumer ended at %d of %d keys", keys, total_keys)};
    }
    if (!opened && now - started > options.start_timeout) {
      return {window, textfmt::Errorf(errors::Kind::kTimeout, "no key written within %v ms",
                                      static_cast<long long>(options.start_timeout.count()))};
    }
    if (opened && now - last_change > options.stall_timeout) {
      return {window, textfmt::Errorf(errors::Kind::kTimeout, "stalled at %d of %d keys", keys, total_keys)};
    }
    std::this_thread::sleep_for(options.interval);
  }
}

}  // namespace bench_e2e
