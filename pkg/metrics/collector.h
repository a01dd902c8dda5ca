// The worker's series in prometheus-cpp's data model, read from a snapshot
// at every scrape. Internal to the package.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "pkg/metrics/metrics.h"
#include "pkg/metrics/process_stats.h"
#include "pkg/metrics/sources.h"

namespace metrics {

// The labels of tablemates_build_info.
struct Build {
  std::string version;
  std::string revision;
};

std::vector<prometheus::MetricFamily> Families(const Snapshot& snapshot, const ProcessStats& process,
                                               const Build& build);

// Reads registry and sources, which must outlive it.
class Collector : public prometheus::Collectable {
 public:
  Collector(const Registry& registry, const Sources& sources, Build build)
      : registry_(registry), sources_(sources), build_(std::move(build)) {}
  std::vector<prometheus::MetricFamily> Collect() const override {
    return Families(Read(), ReadProcessStats(), build_);
  }
  Snapshot Read() const { return sources_.Read(registry_); }

 private:
  const Registry& registry_;
  const Sources& sources_;
  const Build build_;
};

}  // namespace metrics
