/*
 * Finds the newest complete rebalance line in a worker's output, cuts the topic's bracketed list
 * out of its current map and turns it into numbers; a second function checks such lists, one per
 * worker, against the number of partitions. A missing or malformed piece yields an empty list,
 * which the second function counts as not settled, so a caller can simply poll both.
 */
#include "bench/scale/assignment.h"

#include <charconv>

namespace bench_scale {

std::vector<std::int32_t> HeldPartitions(std::string_view output, std::string_view topic) {
  constexpr std::string_view kMark = "kafka consumer rebalance: ";
  constexpr std::string_view kCurrent = " current:map[";
  // A line still being written may be cut anywhere.
  output = output.substr(0, output.rfind('\n') + 1);
  const auto at = output.rfind(kMark);
  if (at == std::string_view::npos) return {};
  std::string_view line = output.substr(at + kMark.size());
  line = line.substr(0, line.find('\n'));
  if (!line.starts_with("rebalance OK")) return {};
  const auto current = line.find(kCurrent);
  if (current == std::string_view::npos) return {};
  const std::string_view held = line.substr(current + kCurrent.size());

  const std::string entry = std::string(topic) + ":[";
  std::size_t pos = 0;
  for (;; ++pos) {
    pos = held.find(entry, pos);
    if (pos == std::string_view::npos) return {};
    // For topic t, "at:[7] t:[2 10]" matches first at 1, after an 'a', and is passed over; the
    // match at 7 follows a space.
    if (pos == 0 || held[pos - 1] == ' ') break;  // not the tail of a longer topic name
  }
  std::string_view list = held.substr(pos + entry.size());
  const auto close = list.find(']');
  if (close == std::string_view::npos) return {};
  list = list.substr(0, close);

  std::vector<std::int32_t> partitions;
  const char* p = list.data();
  const char* end = list.data() + list.size();
  while (p < end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    std::int32_t n = 0;
    const auto [next, ec] = std::from_chars(p, end, n);
    if (ec != std::errc{}) return {};
    partitions.push_back(n);
    p = next;
  }
  return partitions;
}

bool CoverEachOnce(const std::vector<std::vector<std::int32_t>>& held, int partitions) {
  std::vector<int> count(static_cast<std::size_t>(partitions), 0);
  for (const auto& member : held) {
    if (member.empty()) return false;
    for (const std::int32_t p : member) {
      // The range test comes first because p then indexes count; a second holder of p raises its
      // count to 2 and fails.
      if (p < 0 || p >= partitions || ++count[static_cast<std::size_t>(p)] > 1) return false;
    }
  }
  // What is left to find are partitions nobody holds, still at 0.
  for (const int c : count) {
    if (c != 1) return false;
  }
  return true;
}

}  // namespace bench_scale
