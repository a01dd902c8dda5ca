// A real Prometheus server for tests: /usr/bin/prometheus (or
// $PROMETHEUS_SERVER) on a free loopback port, with a temporary
// configuration and storage directory, scraping the given targets.
//
//   auto [server, err] = testsupport::PrometheusServer::Start({"127.0.0.1:9100"}, 1s);
//   auto [samples, qerr] = server->Query("tablemates_redis_up");
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {

// One element of an instant vector.
struct PromSample {
  std::map<std::string, std::string> labels;  // __name__ included
  double value = 0;
};

class PrometheusServer {
 public:
  // Waits until the server says it is ready.
  static errors::Result<std::unique_ptr<PrometheusServer>> Start(
      const std::vector<std::string>& targets, std::chrono::seconds scrape_interval);
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  const std::string& Address() const { return address_; }

  // An instant query through /api/v1/query.
  errors::Result<std::vector<PromSample>> Query(const std::string& expr) const;

  // The health of every scrape target as the server sees it ("up", "down",
  // "unknown") by scrape URL.
  errors::Result<std::map<std::string, std::string>> Targets() const;

  std::string Output() const;  // what the server printed, for failure messages

 private:
  PrometheusServer() = default;

  TempDir temp_{"tm-prometheus"};  // removed after the server ended
  std::string dir_;
  std::string address_;
  std::unique_ptr<Process> process_;
};

}  // namespace testsupport
