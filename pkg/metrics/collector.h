// The worker's series in prometheus-cpp's data model, read from a snapshot
// at every scrape. Internal to the package.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "pkg/metrics/metrics.h"

namespace metrics {

std::vector<prometheus::MetricFamily> Families(const Snapshot& snapshot, const std::string& version);

// Reads registry, which must outlive it.
class Collector : public prometheus::Collectable {
 public:
  Collector(const Registry& registry, std::string version) : registry_(registry), version_(std::move(version)) {}
  std::vector<prometheus::MetricFamily> Collect() const override { return Families(registry_.Read(), version_); }
  const Registry& registry() const { return registry_; }

 private:
  const Registry& registry_;
  const std::string version_;
};

}  // namespace metrics
