/*
 * Turns the shipped alert rules and Grafana dashboard into a list of PromQL queries, each tagged
 * with where it stands, and picks the series selectors out of such expressions. The dashboard goes
 * through ReadText, a JSON parse and the flattening of rows, while the alerts come from YAML.
 * Concrete has to run before Selectors: the selector pattern ends at the first closing brace, so a
 * variable written as ${job} inside a matcher would cut the label list short.
 */
#include "tests/e2e/monitoring.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

namespace e2e {
namespace {

using json = nlohmann::json;

// The cast matters because std::isalnum is undefined for a negative char, which a non-ASCII byte
// may be.
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

std::string PanelName(const json& panel) {
  return "panel " + std::to_string(panel.value("id", 0)) + " \"" + panel.value("title", "") + "\"";
}

}  // namespace

// TM_SOURCE_DIR must be a string literal, as the path is joined by literal concatenation.
std::string AlertsPath() { return TM_SOURCE_DIR "/deploy/prometheus/alerts.yaml"; }
std::string AlertsTestPath() { return TM_SOURCE_DIR "/deploy/prometheus/alerts_test.yaml"; }
std::string DashboardPath() { return TM_SOURCE_DIR "/deploy/grafana/tablemates.json"; }
std::string OperationsPath() { return TM_SOURCE_DIR "/OPERATIONS.md"; }

errors::Result<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, errors::New("cannot read " + path)};
  std::ostringstream text;
  // An empty file gives empty text and no error here; ReadDashboard then rejects it as invalid
  // JSON.
  text << in.rdbuf();
  return {text.str(), errors::Error{}};
}

errors::Result<json> ReadDashboard() {
  auto [text, err] = ReadText(DashboardPath());
  if (err) return {{}, err};
  // With exceptions off, malformed input comes back as a discarded value, tested below.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {{}, errors::New(DashboardPath() + ": not a JSON object")};
  return {std::move(doc), errors::Error{}};
}

std::vector<json> Panels(const json& dashboard) {
  std::vector<json> out;
  for (const json& panel : dashboard.value("panels", json::array())) {
    // A collapsed row nests its panels, whereas an expanded one has them as siblings, so the row
    // itself is dropped and only its inner panels are kept.
    if (panel.value("type", "") != "row") {
      out.push_back(panel);
      continue;
    }
    for (const json& inner : panel.value("panels", json::array())) out.push_back(inner);
  }
  return out;
}

std::vector<Query> DashboardQueries(const json& dashboard) {
  std::vector<Query> out;
  for (const json& panel : Panels(dashboard)) {
    for (const json& target : panel.value("targets", json::array())) {
      // A target without an expr is kept with an empty one.
      out.push_back({PanelName(panel) + " target " + target.value("refId", "?"), target.value("expr", "")});
    }
  }
  // label_values(<selector>, <label>): the selector is PromQL.
  static const std::regex label_values(R"(^\s*label_values\((.*),\s*[A-Za-z_][A-Za-z0-9_]*\s*\)\s*$)");
  for (const json& variable : dashboard.value("templating", json::object()).value("list", json::array())) {
    if (variable.value("type", "") != "query") continue;
    // The contains test is needed because operator[] on a const object requires the key to exist.
    const json& query = variable.contains("query") ? variable["query"] : json();
    const std::string text =
        query.is_object() ? query.value("query", "") : query.is_string() ? query.get<std::string>() : "";
    std::smatch m;
    // The greedy group runs to the last comma, so label_values(up{a="b",c="d"}, job) yields
    // up{a="b",c="d"}. The one-argument form does not match and is skipped.
    if (std::regex_match(text, m, label_values)) out.push_back({"variable " + variable.value("name", ""), m[1]});
  }
  return out;
}

errors::Result<std::vector<Query>> AlertQueries() {
  std::vector<Query> out;
  try {
    const YAML::Node doc = YAML::LoadFile(AlertsPath());
    for (const YAML::Node& group : doc["groups"]) {
      for (const YAML::Node& rule : group["rules"]) {
        // Recording rules have no alert key.
        if (!rule["alert"]) continue;
        out.push_back({"alert " + rule["alert"].as<std::string>(), rule["expr"].as<std::string>()});
      }
    }
  } catch (const YAML::Exception& e) {
    // A missing file, bad syntax or a rule without expr all end here, and the queries gathered so
    // far are dropped.
    return {{}, errors::New(AlertsPath() + ": " + e.what())};
  }
  return {std::move(out), errors::Error{}};
}

std::string Concrete(const std::string& expr, const std::string& job) {
  const std::map<std::string, std::string> values = {{"job", job}, {"instance", ".+"}, {"__rate_interval", "1m"}};
  std::string out;
  for (std::size_t i = 0; i < expr.size();) {
    if (expr[i] != '$') {
      out += expr[i++];
      continue;
    }
    const bool braced = i + 1 < expr.size() && expr[i + 1] == '{';
    std::size_t end = i + (braced ? 2 : 1);
    while (end < expr.size() && NameChar(expr[end])) ++end;
    const std::string name = expr.substr(i + (braced ? 2 : 1), end - i - (braced ? 2 : 1));
    const bool closed = !braced || (end < expr.size() && expr[end] == '}');
    const auto found = values.find(name);
    // Only the dollar sign is copied, and the rest follows as plain text. The longest name counts,
    // so $jobs is left alone, not read as $job plus "s".
    if (found == values.end() || !closed) {
      out += expr[i++];
      continue;
    }
    out += found->second;
    i = end + (braced ? 1 : 0);
  }
  return out;
}

std::vector<Selector> Selectors(const std::string& expr) {
  static const std::regex selector(R"((^|[^A-Za-z0-9_:"])((?:tablemates|process)_[A-Za-z0-9_]+|up)(\{[^}]*\})?)");
  static const std::regex matcher(R"re(([A-Za-z_][A-Za-z0-9_]*)\s*(=~|!~|!=|=)\s*"((?:[^"\\]|\\.)*)")re");
  std::vector<Selector> out;
  for (auto it = std::sregex_iterator(expr.begin(), expr.end(), selector); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const auto after = static_cast<std::size_t>(m.position(0) + m.length(0));
    // "up" as the start of a longer word, or a function's name
    if (!m[3].matched && after < expr.size() && (NameChar(expr[after]) || expr[after] == '(')) continue;
    Selector s;
    s.name = m[2];
    s.text = m[2].str() + m[3].str();
    // A named copy, since the regex iterators point into it; empty when the selector has no
    // braces.
    const std::string matchers = m[3];
    const auto end = std::sregex_iterator();
    for (auto mt = std::sregex_iterator(matchers.begin(), matchers.end(), matcher); mt != end; ++mt) {
      s.matched.push_back((*mt)[1]);
      // For {job="x",code=~"5.."}, matched gets job and code, but equal only job.
      if ((*mt)[2] == "=") s.equal[(*mt)[1]] = (*mt)[3];
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace e2e
