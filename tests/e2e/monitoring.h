// The alerting rules and the Grafana dashboard that ship in deploy/, read
// the way the tests look at them: every PromQL expression, where it comes
// from, and the series it selects.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/errors.h"

namespace e2e {

// deploy/prometheus/alerts.yaml, deploy/grafana/tablemates.json, OPERATIONS.md.
std::string AlertsPath();
std::string AlertsTestPath();
std::string DashboardPath();
std::string OperationsPath();

errors::Result<std::string> ReadText(const std::string& path);
errors::Result<nlohmann::json> ReadDashboard();

// One PromQL expression and where it stands ("panel 5 \"Redis command
// latency\" target B", "alert TablematesDown").
struct Query {
  std::string where;
  std::string expr;
};

// Every panel of the dashboard, those inside rows included.
std::vector<nlohmann::json> Panels(const nlohmann::json& dashboard);
// Every target of every panel, and the series selector inside each query
// variable's label_values(...).
std::vector<Query> DashboardQueries(const nlohmann::json& dashboard);
// The expression of every alerting rule in alerts.yaml.
errors::Result<std::vector<Query>> AlertQueries();

// The expression as Prometheus would get it from Grafana for the given job,
// all instances selected: $job, $instance and $__rate_interval (also as
// ${name}) replaced; any other variable is left as it is.
std::string Concrete(const std::string& expr, const std::string& job);

// A selector of one of the worker's series (tablemates_*, process_*) or of
// up, with its label matchers.
struct Selector {
  std::string name;
  std::map<std::string, std::string> equal;  // label="value"
  std::vector<std::string> matched;          // every label a matcher names
  std::string text;                          // as written
};
std::vector<Selector> Selectors(const std::string& expr);

}  // namespace e2e
