/*
 * A background thread requests /metrics and counts the outcomes; destroying the jthread member
 * stops and joins it, and as the last member it is gone before the counters it writes to.
 */
#include "bench/e2e/scraper.h"

#include <condition_variable>
#include <mutex>

#include "testing/http/http_get.h"

namespace bench_e2e {

Scraper::Scraper(std::string address, std::chrono::milliseconds interval)
    : thread_([this, address = std::move(address), interval](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any cv;
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
          auto [reply, err] = testsupport::HttpRequest(address, "/metrics", "GET", interval);
          (!err && reply.status == 200 ? ok_ : failed_).fetch_add(1);
          next += interval;
          std::unique_lock lock(mu);
          // The predicate stays false, so only the deadline or a stop request ends the wait.
          cv.wait_until(lock, stop, next, [] { return false; });
        }
      }) {}

Scraper::~Scraper() = default;

}  // namespace bench_e2e
