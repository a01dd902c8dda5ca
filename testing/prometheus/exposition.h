// Reading the Prometheus text format in tests, and checking it with
// promtool (Debian's prometheus package).
#pragma once

#include <optional>
#include <string>

#include "platform/errors/errors.h"

namespace testsupport {

// The value of one sample, named exactly as exposed, labels included:
// Sample(text, R"(tablemates_messages_total{result="recorded"})").
std::optional<double> Sample(const std::string& exposition, const std::string& series);

// What address ("host:port") serves at /metrics; empty when nothing answered
// or the status is not 200.
std::string Scrape(const std::string& address);

// Runs `promtool check metrics` on the text; the error holds what promtool
// said when it found a problem.
errors::Error PromtoolCheck(const std::string& exposition);

}  // namespace testsupport
