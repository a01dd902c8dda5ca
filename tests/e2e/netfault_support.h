// What the suites of faults on the wire share: the stack on the test side of
// a pair of namespaces with the worker on the other (Site), the process's
// namespaces (Wire), a /healthz prober and the check of every set.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/errors/errors.h"
#include "testing/http/http_get.h"
#include "testing/netns/netns.h"
#include "testing/process/process.h"
#include "testing/stack/stack.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline int PortOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// Asks the admin listener for /healthz in a loop while it lives: how many
// answers took more than a second or were no 200, and the slowest.
class HealthWatch {
 public:
  explicit HealthWatch(std::string admin);
  ~HealthWatch();
  HealthWatch(const HealthWatch&) = delete;
  HealthWatch& operator=(const HealthWatch&) = delete;
  int Late() const { return late_; }
  int Asked() const { return asked_; }
  double Slowest() const { return slowest_ms_ / 1000.0; }

 private:
  void Run();
  const std::string admin_;
  std::atomic<bool> stop_{false};
  std::atomic<int> late_{0};
  std::atomic<int> asked_{0};
  std::atomic<long> slowest_ms_{0};
  std::thread thread_;
};

// The stack on the test side and the worker on the other, for one row.
struct Site {
  testsupport::Netns& ns;
  testsupport::Stack stack;
  std::string admin;
  std::unique_ptr<testsupport::Process> worker;

  explicit Site(testsupport::Netns& n) : ns(n) {}

  // Redis listens on the test side's veth address as well; Kafka and the
  // configuration service are relayed (MariaDB, one per process: by Wire).
  errors::Error Prepare();
  std::string RedisAddress() { return ns.TestAddress() + ":" + std::to_string(stack.Redis().Port()); }

  // The document with the pool's read time-out left at its default (Redis on
  // the test side's veth address unless settings name another).
  void Publish(testsupport::StackSettings settings = {});
  void Start();
  testsupport::HttpReply Probe(const std::string& path) { return testsupport::HttpRequest(admin, path).value; }
  double Metric(const std::string& series);
  // The sum of a family's series, whatever their labels.
  double Summed(const std::string& family);
  double Recorded() { return Metric(R"(tablemates_messages_total{result="recorded"})"); }
  // Every key of n messages is there and the worker has counted n messages as
  // recorded, so the last one's EXPIRE has been answered too.
  bool AllRecorded(long long n) { return stack.DBSize() == 2 * n && Recorded() >= static_cast<double>(n); }
};

// The process's namespaces, made on first use: the process's MariaDB starts
// on their test side and is relayed to the worker's, so every test of the
// process shares them.
errors::Result<testsupport::Netns*> Wire();

// Of the first n messages, those whose two sets do not hold exactly the other
// user with a time to live, read on one connection of the test's own.
int Damaged(testsupport::Stack& stack, const std::string& tag, int n);

}  // namespace e2e
