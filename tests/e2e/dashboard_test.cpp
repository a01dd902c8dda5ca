// The shipped dashboard and alerting rules against the real worker: every
// series they select is one the worker exposes, and every panel's query
// returns data from a real Prometheus server that scrapes it.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"
#include "testing/prometheus/prometheus_server.h"
#include "testing/stack/stack.h"
#include "tests/e2e/monitoring.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

// The job the test server scrapes the worker as.
constexpr char kJob[] = "tablemates";

// Whether some sample of the exposition fits the selector's name and its
// matchers of the worker's own labels (job and instance come from the scrape).
bool Exposed(const Selector& s, const std::string& exposition) {
  if (s.name == "up") return true;  // the server's own
  std::istringstream in(exposition);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(s.name) || line.size() == s.name.size()) continue;
    if (line[s.name.size()] != '{' && line[s.name.size()] != ' ') continue;
    const std::string labels =
        line[s.name.size()] == '{' ? line.substr(s.name.size(), line.find('}') - s.name.size()) : "";
    bool fits = true;
    for (const std::string& label : s.matched) {
      if (label == "job" || label == "instance") continue;
      const auto equal = s.equal.find(label);
      const std::string want = label + "=\"" + (equal != s.equal.end() ? equal->second + "\"" : "");
      if (labels.find(want) == std::string::npos) fits = false;
    }
    if (fits) return true;
  }
  return false;
}

// Whether any element of the answer has a value (not NaN: a quantile of no
// observations).
bool HasData(const std::vector<testsupport::PromSample>& samples) {
  for (const auto& s : samples) {
    if (std::isfinite(s.value)) return true;
  }
  return false;
}

class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<testsupport::Stack>();
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
    address_ = testsupport::FreeLoopbackAddress();
    stack_->Publish({});
    worker_ = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", address_}});
    ASSERT_TRUE(worker_->Started()) << worker_->Stderr();
    ASSERT_TRUE(Eventually([&] {
      auto [reply, err] = testsupport::HttpRequest(address_, "/readyz");
      return !err && reply.status == 200;
    }, 90s)) << worker_->Stdout();
    // The lag appears once the client's statistics report the assignment.
    ASSERT_TRUE(Eventually([&] {
      exposition_ = testsupport::Scrape(address_);
      return exposition_.find("tablemates_kafka_consumer_lag{") != std::string::npos;
    }, 30s)) << exposition_;
    auto [dashboard, derr] = ReadDashboard();
    ASSERT_FALSE(derr) << derr.Text();
    auto [alerts, aerr] = AlertQueries();
    ASSERT_FALSE(aerr) << aerr.Text();
    panels_ = DashboardQueries(dashboard);
    alerts_ = alerts;
  }

  void TearDown() override {
    if (!worker_) return;
    worker_->Signal(SIGINT);
    EXPECT_EQ(worker_->Wait(30s), 0) << worker_->Stderr();
  }

  // Fails the test for every selector of q that names no series of the worker.
  void ExpectExposed(const Query& q) const {
    for (const Selector& s : Selectors(Concrete(q.expr, kJob))) {
      EXPECT_TRUE(Exposed(s, exposition_)) << q.where << ": " << s.text << " selects no series of the worker";
    }
  }

  std::unique_ptr<testsupport::Stack> stack_;
  std::string address_;
  std::unique_ptr<testsupport::Process> worker_;
  std::string exposition_;  // a scrape once the worker is ready
  std::vector<Query> panels_;
  std::vector<Query> alerts_;
};

// A rule or panel whose selector names no series of the worker never fires
// or stays empty; promtool's unit tests cannot see that, since their input
// series carry the same names.
TEST_F(Dashboard, EverySeriesTheAlertsAndPanelsSelectIsExposed) {
  std::vector<Query> queries = alerts_;
  queries.insert(queries.end(), panels_.begin(), panels_.end());
  for (const Query& q : queries) ExpectExposed(q);
}

TEST_F(Dashboard, EveryPanelQueryReturnsDataFromARealPrometheus) {
  auto [prometheus, perr] = testsupport::PrometheusServer::Start({address_}, 1s);
  ASSERT_FALSE(perr) << perr.Text();
  std::vector<Query> waiting;
  for (const Query& q : panels_) waiting.push_back({q.where, Concrete(q.expr, kJob)});
  ASSERT_FALSE(waiting.empty());

  // Messages all along, so that rates and quantiles over the last minute
  // have something to show.
  int round = 0;
  std::map<std::string, std::string> last;  // by where: the last answer
  const auto all_answered = [&] {
    const std::string u = "d" + std::to_string(round++);
    EXPECT_FALSE(stack_->Produce({R"({"playUsers":")" + u + "a," + u + R"(b"})"}));
    std::erase_if(waiting, [&](const Query& q) {
      auto [samples, err] = prometheus->Query(q.expr);
      last[q.where] = err ? err.Text() : std::to_string(samples.size()) + " samples, none with a value";
      return !err && HasData(samples);
    });
    return waiting.empty();
  };
  EXPECT_TRUE(Eventually(all_answered, 120s));
  for (const Query& q : waiting) ADD_FAILURE() << q.where << ": " << q.expr << ": " << last[q.where];
}

}  // namespace
}  // namespace e2e
