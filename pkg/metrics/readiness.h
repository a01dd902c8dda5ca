// What /readyz answers: ready once the consumer has joined its group and
// while Redis is not in an outage.
#pragma once

#include <string>

#include "pkg/metrics/metrics.h"

namespace metrics {

struct Readiness {
  bool ready = false;
  std::string reason;  // one line; empty when ready
};

Readiness ReadinessOf(const Snapshot& snapshot);

}  // namespace metrics
