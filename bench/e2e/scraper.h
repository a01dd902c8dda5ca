// Scrapes an admin listener's /metrics at a fixed interval on a thread of
// its own, the way a Prometheus server would, until destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace bench_e2e {

class Scraper {
 public:
  Scraper(std::string address, std::chrono::milliseconds interval);
  ~Scraper();
  Scraper(const Scraper&) = delete;
  Scraper& operator=(const Scraper&) = delete;

  int Scrapes() const { return ok_.load(); }     // answered with 200
  int Failures() const { return failed_.load(); }  // anything else

 private:
  std::atomic<int> ok_{0};
  std::atomic<int> failed_{0};
  std::jthread thread_;
};

}  // namespace bench_e2e
