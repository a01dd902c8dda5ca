/*
 * Fetches metrics text over HTTP, picks single samples out of it and has promtool check it. The
 * functions share no state: the string from Scrape can be handed to Sample or PromtoolCheck, and
 * an empty string stands for a failed scrape.
 */
#include "testing/prometheus/exposition.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "testing/http/http_get.h"
#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {

std::optional<double> Sample(const std::string& exposition, const std::string& series) {
  std::istringstream in(exposition);
  std::string line;
  while (std::getline(in, line)) {
    // The space must follow the series at once, so asking for "up" skips both "up_total 1" and
    // "up{job=\"a\"} 1".
    if (line.size() <= series.size() || line.compare(0, series.size(), series) != 0 || line[series.size()] != ' ') {
      continue;
    }
    const std::string value = line.substr(series.size() + 1);
    if (value == "+Inf") return std::numeric_limits<double>::infinity();
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // When no number can be read, the search goes on with the next line.
    if (end != value.c_str()) return v;
  }
  return std::nullopt;
}

std::string Scrape(const std::string& address) {
  auto [reply, err] = HttpRequest(address, "/metrics");
  return err || reply.status != 200 ? std::string() : reply.body;
}

errors::Error PromtoolCheck(const std::string& exposition) {
  const TempDir dir("tm-promtool");
  if (!dir.Made()) return dir.Error();
  const std::string input = (dir / "exposition.txt").string();
  std::ofstream(input) << exposition;
  Process::Options options;
  // The shell sees the path as $0, so it is never parsed as shell code. With exec, promtool
  // replaces the shell and its exit status is the one Wait returns.
  options.argv = {"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < \"$0\"", input};
  Process promtool(std::move(options));
  const auto status = promtool.Wait(std::chrono::seconds(30));
  if (!status) return errors::New("promtool did not finish");
  if (*status != 0) {
    return errors::New("promtool status " + std::to_string(*status) + ": " + promtool.Stdout() + promtool.Stderr());
  }
  return {};
}

}  // namespace testsupport
