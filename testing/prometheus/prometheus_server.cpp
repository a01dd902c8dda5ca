/*
 * Runs a Prometheus server as a child process and reads its HTTP API for tests. Start writes the
 * configuration, launches the binary and polls until the server is ready, so a caller that gets a
 * server can query it at once. Query and Targets both go through GetData, which strips the API's
 * envelope and turns a bad reply into an error. The temporary directory holds configuration and
 * storage, so the process has to end before the directory goes.
 */
#include "testing/prometheus/prometheus_server.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testing/http/http_get.h"
#include "testing/net/ports.h"

namespace testsupport {
namespace {

using json = nlohmann::json;

errors::Result<json> GetData(const std::string& address, const std::string& path) {
  auto [reply, err] = HttpRequest(address, path);
  if (err) return {{}, err};
  // With exceptions turned off, parse returns a discarded value for bad input, so a plain-text
  // error page becomes an error that quotes the body instead of a throw.
  json doc = json::parse(reply.body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {{}, errors::New("prometheus: not JSON: " + reply.body)};
  // Both are checked: the API repeats the outcome in its "status" member, and the body usually
  // explains a refusal.
  if (reply.status != 200 || doc.value("status", "") != "success") {
    return {{}, errors::New("prometheus: status " + std::to_string(reply.status) + ": " + reply.body)};
  }
  return {doc["data"], errors::Error{}};
}

}  // namespace

errors::Result<std::unique_ptr<PrometheusServer>> PrometheusServer::Start(
    const std::vector<std::string>& targets, std::chrono::seconds scrape_interval) {
  // The constructor is private, so make_unique cannot be used. From here on an early return
  // destroys the server, and with it the process and the directory.
  std::unique_ptr<PrometheusServer> server(new PrometheusServer());
  if (!server->temp_.Made()) return {nullptr, server->temp_.Error()};
  server->dir_ = server->temp_.String();
  {
    // The inner block closes the file before the process starts; otherwise the server could read a
    // configuration still sitting in the stream's buffer.
    std::ofstream config(server->dir_ + "/prometheus.yml");
    // An interval of 1 gives "1s". It also serves as the scrape timeout, which Prometheus does not
    // allow to exceed the interval.
    const std::string interval = std::to_string(scrape_interval.count()) + "s";
    config << "global:\n  scrape_interval: " << interval << "\n  evaluation_interval: " << interval << "\n"
           << "scrape_configs:\n  - job_name: tablemates\n    scrape_timeout: " << interval
           << "\n    static_configs:\n      - targets:\n";
    for (const auto& t : targets) config << "          - \"" << t << "\"\n";
  }
  server->address_ = FreeLoopbackAddress();
  const char* binary = std::getenv("PROMETHEUS_SERVER");
  Process::Options options;
  options.argv = {binary != nullptr ? binary : "/usr/bin/prometheus",
                  "--config.file=" + server->dir_ + "/prometheus.yml",
                  "--storage.tsdb.path=" + server->dir_ + "/data",
                  "--web.listen-address=" + server->address_,
                  "--web.console.templates=" + server->dir_,
                  "--web.console.libraries=" + server->dir_,
                  "--log.level=warn"};
  options.cwd = server->dir_;
  server->process_ = std::make_unique<Process>(std::move(options));
  if (!server->process_->Started()) return {nullptr, errors::New("cannot start prometheus")};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // A zero wait polls for an early end, such as one caused by a refused configuration or a taken
    // port, and reports the output at once instead of after 60 s.
    if (server->process_->Wait(std::chrono::milliseconds(0))) {
      return {nullptr, errors::New("prometheus ended: " + server->Output())};
    }
    auto [reply, err] = HttpRequest(server->address_, "/-/ready", "GET", std::chrono::seconds(2));
    if (!err && reply.status == 200) return {std::move(server), errors::Error{}};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {nullptr, errors::New("prometheus not ready within 60 s: " + server->Output())};
}

PrometheusServer::~PrometheusServer() {
  if (process_) {
    // SIGTERM lets the server close its storage. process_ is null when Start failed before the
    // launch.
    process_->Signal(SIGTERM);
    if (!process_->Wait(std::chrono::seconds(10))) process_.reset();
  }
  process_.reset();
}

errors::Result<std::vector<PromSample>> PrometheusServer::Query(const std::string& expr) const {
  // PromQL contains braces, quotes and spaces, so it has to be encoded to survive in a URL.
  auto [data, err] = GetData(address_, "/api/v1/query?query=" + httplib::detail::encode_query_param(expr));
  if (err) return {{}, err};
  if (data.value("resultType", "") != "vector") return {{}, errors::New("prometheus: not a vector: " + data.dump())};
  std::vector<PromSample> out;
  for (const json& r : data["result"]) {
    PromSample s;
    for (const auto& [k, v] : r["metric"].items()) s.labels[k] = v.get<std::string>();
    // A sample is a pair of timestamp and value, with the value as a string: [12.5, "0.5"] gives
    // 0.5. strtod also takes "NaN" and "+Inf", which JSON numbers cannot express. An expression
    // that matches nothing gives an empty vector and no error.
    s.value = std::strtod(r["value"][1].get<std::string>().c_str(), nullptr);
    out.push_back(std::move(s));
  }
  return {std::move(out), errors::Error{}};
}

errors::Result<std::map<std::string, std::string>> PrometheusServer::Targets() const {
  auto [data, err] = GetData(address_, "/api/v1/targets");
  if (err) return {{}, err};
  std::map<std::string, std::string> out;
  // Targets that share a scrape URL collapse into one entry, and the last one listed wins.
  for (const json& t : data["activeTargets"]) out[t.value("scrapeUrl", "")] = t.value("health", "");
  return {std::move(out), errors::Error{}};
}

std::string PrometheusServer::Output() const {
  return process_ ? process_->Stdout() + process_->Stderr() : std::string();
}

}  // namespace testsupport
