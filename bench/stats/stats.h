// Summaries of repeated benchmark rounds: the median and the spread, so that
// one lucky or unlucky round on a shared machine does not make the figure.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace benchstats {

struct Summary {
  double median = 0;
  double min = 0;
  double max = 0;
};

inline Summary Summarize(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

inline double Median(std::vector<double> v) { return Summarize(std::move(v)).median; }

}  // namespace benchstats
