/*
 * Measures how long each message takes from being handed to the producer until a key of it exists
 * in Redis. The calling thread produces on a fixed schedule while a watcher thread polls with
 * EXISTS. The two share the hand-over times, published through the atomic produced, and a stop
 * flag. The ages and the watcher's error belong to the watcher until it is joined, and are read
 * only after that. Quantile then sums up such a list.
 */
#include "bench/e2e/message_age.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "bench/e2e/plain_redis.h"
#include "platform/textfmt/textfmt.h"
#include "testing/stack/stack.h"

namespace bench_e2e {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStallTimeout = std::chrono::seconds(30);
constexpr auto kPollPause = std::chrono::microseconds(200);

}  // namespace

errors::Result<std::vector<double>> MeasureAges(testsupport::Stack& stack, const Workload& workload,
                                                const AgeOptions& options) {
  const std::size_t n = workload.values.size();
  auto [conn, err] = PlainRedis::Connect(options.redis_host, options.redis_port);
  if (err) return {{}, err};
  std::vector<Clock::time_point> handed(n);
  std::atomic<std::size_t> produced{0};
  std::atomic<bool> stop{false};
  // -1 marks a message not seen yet; a measured age is never negative on the steady clock.
  std::vector<double> ages(n, -1);
  errors::Error watch_err;
  std::jthread watcher([&] {
    std::size_t first_unseen = 0;
    auto last_seen = Clock::now();
    while (first_unseen < n && !stop.load()) {
      // Pairs with the release store in the producing loop: handed[i] is readable here for every i
      // below upto.
      const std::size_t upto = produced.load(std::memory_order_acquire);
      for (std::size_t i = first_unseen; i < upto; ++i) {
        if (ages[i] >= 0) continue;
        // Needs at least one user per message. The key must not exist beforehand, be it from an
        // earlier run or an earlier message with the same first user, or the age measures nothing.
        const std::string key = "playUser_" + workload.users[i].front();
        auto [reply, exists_err] = conn->Command({"EXISTS", key});
        if (exists_err) {
          watch_err = exists_err;
          return;
        }
        if (reply->integer == 1) {
          const auto now = Clock::now();
          ages[i] = std::chrono::duration<double, std::milli>(now - handed[i]).count();
          last_seen = now;
        }
      }
      while (first_unseen < upto && ages[first_unseen] >= 0) ++first_unseen;
      if (first_unseen < upto && Clock::now() - last_seen > kStallTimeout) {
        watch_err = textfmt::Errorf(errors::Kind::kTimeout, "message %d not seen within 30 s",
                                    static_cast<long long>(first_unseen));
        return;
      }
      std::this_thread::sleep_for(kPollPause);
    }
  });
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / std::max(options.rate, 1));
  const auto start = Clock::now();
  errors::Error produce_err;
  for (std::size_t i = 0; i < n; ++i) {
    // Due times count from start, so a slow Produce does not shift the later ones: at 200 per
    // second the period is 5 ms and message 3 is due at 15 ms.
    std::this_thread::sleep_until(start + period * static_cast<long long>(i));
    handed[i] = Clock::now();
    if ((produce_err = stack.Produce({workload.values[i]}))) break;
    produced.store(i + 1, std::memory_order_release);
  }
  // Without this the watcher would wait for messages that are never produced, and the join would
  // not return.
  if (produce_err) stop.store(true);
  watcher.join();
  if (produce_err) return {{}, produce_err};
  if (watch_err) return {{}, watch_err};
  return {ages, errors::Error{}};
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, counted from 1: ten values and q 0.95 give ceil(9.5) = 10, the largest. The
  // clamp turns rank 0, from q 0, into the smallest value.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace bench_e2e
