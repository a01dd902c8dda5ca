/*
 * Judges a metrics snapshot fit or unfit for traffic; Kafka is checked first, so its reason hides
 * a Redis outage.
 */
#include "pkg/metrics/readiness.h"

#include <algorithm>

namespace metrics {

Readiness ReadinessOf(const Snapshot& s) {
  if (!s.kafka_joined) return {false, "kafka consumer has not joined its group"};
  if (!s.redis_up) {
    std::string reason = s.redis_down_reason.empty() ? std::string("redis is down") : s.redis_down_reason;
    // Keeps the reason to one line.
    std::replace_if(reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return {false, std::move(reason)};
  }
  return {true, {}};
}

}  // namespace metrics
