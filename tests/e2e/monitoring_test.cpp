// The alerting rules and the dashboard that ship in deploy/: promtool checks
// the rules and runs their unit tests, every alert is tested both ways and
// documented, and every dashboard query selects the chosen job and parses.
#include <unistd.h>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/process/process.h"
#include "tests/e2e/monitoring.h"

namespace e2e {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs promtool with args after its fixed path and waits up to 60 s. Without an exit status by
// then the result holds -1, which no check for 0 accepts. Both streams are joined, stdout first,
// so a failing test can print whatever was said.
Outcome Promtool(std::vector<std::string> args) {
  testsupport::Process::Options options;
  options.argv = {"/usr/bin/promtool"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  testsupport::Process promtool(std::move(options));
  const auto status = promtool.Wait(60s);
  return {status.value_or(-1), promtool.Stdout() + promtool.Stderr()};
}

// The queries as recording rules of one group, for `promtool check rules`
// (JSON is YAML).
Outcome CheckAsRules(const std::vector<Query>& queries) {
  json rules = json::array();
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // The query's place need not be a legal metric name, so the index stands in for it; Listing
    // uses the same numbers to lead back to the place.
    rules.push_back({{"record", "dashboard:query_" + std::to_string(i)}, {"expr", queries[i].expr}});
  }
  const json doc = {{"groups", json::array({{{"name", "dashboard"}, {"rules", rules}}})}};
  // The process id keeps test processes that run at once from writing the same file. Calls within
  // one process reuse the name one after the other.
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                     ("tm-dashboard-rules-" + std::to_string(::getpid()) + ".yaml");
  // The temporary stream is destroyed at the end of this statement, so the document is flushed and
  // closed before promtool opens it.
  std::ofstream(path) << doc.dump(2);
  Outcome run = Promtool({"check", "rules", path.string()});
  std::filesystem::remove(path);
  return run;
}

std::string Listing(const std::vector<Query>& queries) {
  std::string out;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    out += "  query_" + std::to_string(i) + ": " + queries[i].where + ": " + queries[i].expr + "\n";
  }
  return out;
}

TEST(Alerts, PromtoolAcceptsTheRulesAndTheirUnitTestsPass) {
  const std::vector<std::vector<std::string>> commands = {
      {"check", "rules", AlertsPath()},
      {"test", "rules", AlertsTestPath()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Outcome run = Promtool(args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("SUCCESS"), std::string::npos) << run.output;
  }
}

// Reads the unit tests first, into tested, then holds each alerting rule against that table and
// the guide; the last loop goes the other way, from tested names to rules.
TEST(Alerts, EveryAlertIsReadyForOnCallTestedBothWaysAndAnchoredInTheOperationsGuide) {
  const YAML::Node rules = YAML::LoadFile(AlertsPath());
  const YAML::Node tests = YAML::LoadFile(AlertsTestPath());
  auto [operations, err] = ReadText(OperationsPath());
  ASSERT_FALSE(err) << err.Text();

  // Per alert name: whether some evaluation expects it firing, and one not.
  std::map<std::string, std::pair<bool, bool>> tested;
  for (const YAML::Node& test : tests["tests"]) {
    for (const YAML::Node& eval : test["alert_rule_test"]) {
      // The first sight of a name inserts false for both. An evaluation that lists an expected
      // alert sets fires; one with exp_alerts absent or empty sets silent. A name with one
      // evaluation of each kind ends as true, true.
      auto& [fires, silent] = tested[eval["alertname"].as<std::string>()];
      (eval["exp_alerts"] && eval["exp_alerts"].size() > 0 ? fires : silent) = true;
    }
  }
  std::set<std::string> alerts;
  for (const YAML::Node& group : rules["groups"]) {
    for (const YAML::Node& rule : group["rules"]) {
      if (!rule["alert"]) continue;
      const std::string name = rule["alert"].as<std::string>();
      SCOPED_TRACE(name);
      alerts.insert(name);
      EXPECT_TRUE(rule["for"]) << "fires on one evaluation";
      // The fallback turns a missing severity into an empty string, which fails the next check
      // instead of throwing.
      const std::string severity = rule["labels"]["severity"].as<std::string>("");
      EXPECT_TRUE(severity == "critical" || severity == "warning") << severity;
      for (const char* annotation : {"summary", "description"}) {
        EXPECT_FALSE(rule["annotations"][annotation].as<std::string>("").empty()) << annotation;
      }
      // For a name without tests the lookup inserts false, false, and both checks fail. The new
      // entry does not upset the last loop, as the name is already in alerts.
      EXPECT_TRUE(tested[name].first) << "no test sees it fire";
      EXPECT_TRUE(tested[name].second) << "no test sees it stay silent";
      // Its entry has an anchor of its own, so that a runbook_url can point at it.
      std::string anchor = "<a id=\"alert-" + name + "\">";
      // Lowers the whole tag, so a rule named HighLag needs the id alert-highlag. The lambda takes
      // an unsigned char because tolower is undefined for negative values other than EOF.
      std::transform(anchor.begin(), anchor.end(), anchor.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      EXPECT_NE(operations.find(anchor), std::string::npos) << "no " << anchor << " in OPERATIONS.md";
    }
  }
  // With no alert at all, the loop above checks nothing and would pass.
  EXPECT_FALSE(alerts.empty());
  // A test of a name no rule has passes whenever it expects silence.
  for (const auto& [name, seen] : tested) EXPECT_TRUE(alerts.contains(name)) << "a test of no alert: " << name;
}

TEST(Dashboard, EveryPanelHasAPrometheusDatasourceAndQueriesOfTheChosenJob) {
  auto [dashboard, err] = ReadDashboard();
  ASSERT_FALSE(err) << err.Text();
  // Grafana migrates a dashboard from the schema it says it has.
  ASSERT_TRUE(dashboard["schemaVersion"].is_number_integer()) << dashboard["schemaVersion"];

  std::set<std::string> datasources;
  for (const json& variable : dashboard["templating"]["list"]) {
    if (variable.value("type", "") == "datasource" && variable.value("query", "") == "prometheus") {
      // A variable named ds is kept as ${ds}, the form a panel's uid must have, so a uid fixed to
      // one installation does not match.
      datasources.insert("${" + variable.value("name", "") + "}");
    }
  }
  ASSERT_FALSE(datasources.empty()) << "no Prometheus data source variable";
  const auto prometheus = [&](const json& ds) {
    // is_object comes first because value throws on anything but an object, and a missing
    // datasource arrives here as null.
    return ds.is_object() && ds.value("type", "") == "prometheus" && datasources.contains(ds.value("uid", ""));
  };

  const std::vector<json> panels = Panels(dashboard);
  ASSERT_FALSE(panels.empty());
  std::set<int> ids;
  for (const json& panel : panels) {
    SCOPED_TRACE(panel.value("title", ""));
    // A panel without an id counts as 0, so a second such panel is reported as a duplicate.
    EXPECT_TRUE(ids.insert(panel.value("id", 0)).second) << "id " << panel.value("id", 0) << " twice";
    EXPECT_TRUE(prometheus(panel.value("datasource", json()))) << panel.value("datasource", json());
    const json targets = panel.value("targets", json::array());
    EXPECT_FALSE(targets.empty()) << "no query";
    for (const json& target : targets) {
      EXPECT_TRUE(prometheus(target.value("datasource", json()))) << target.value("datasource", json());
      EXPECT_FALSE(target.value("expr", "").empty()) << target.dump();
    }
  }
  for (const Query& q : DashboardQueries(dashboard)) {
    SCOPED_TRACE(q.where + ": " + q.expr);
    const std::vector<Selector> selectors = Selectors(q.expr);
    EXPECT_FALSE(selectors.empty()) << "selects none of the worker's series";
    if (q.where == "variable job") continue;  // where the job is chosen
    for (const Selector& s : selectors) {
      // The variable itself must be matched by equality: job="$job" passes, while a fixed job name
      // or no job matcher fails.
      const auto job = s.equal.find("job");
      EXPECT_TRUE(job != s.equal.end() && job->second == "$job") << s.text << ": other jobs mixed in";
    }
  }
}

TEST(Dashboard, EveryQueryParsesWithItsVariablesReplaced) {
  auto [dashboard, err] = ReadDashboard();
  ASSERT_FALSE(err) << err.Text();
  std::vector<Query> queries = DashboardQueries(dashboard);
  // The annotations mark the alerts that fired: ALERTS, of the chosen job.
  for (const json& annotation : dashboard["annotations"].value("list", json::array())) {
    const std::string where = "annotation " + annotation.value("name", "");
    EXPECT_EQ(annotation.value("datasource", json()).value("type", ""), "prometheus") << where;
    const std::string expr = annotation.value("expr", "");
    EXPECT_NE(expr.find("job=\"$job\""), std::string::npos) << where << ": " << expr;
    queries.push_back({where, expr});
  }
  // Replaces in place, so that the rules file and Listing both show the text promtool judged.
  for (Query& q : queries) {
    q.expr = Concrete(q.expr, "tablemates");
    EXPECT_EQ(q.expr.find('$'), std::string::npos) << q.where << ": a variable the dashboard lacks";
  }
  ASSERT_FALSE(queries.empty());
  const Outcome run = CheckAsRules(queries);
  EXPECT_EQ(run.status, 0) << run.output << Listing(queries);

  // The same check refuses a query that does not parse.
  queries.push_back({"a broken query", "sum by (result) (rate(tablemates_messages_total[1m])"});
  // The added query never closes the parenthesis that sum opens. Without this control, a check
  // that accepted anything would go unnoticed.
  EXPECT_NE(CheckAsRules(queries).status, 0);
}

}  // namespace
}  // namespace e2e
