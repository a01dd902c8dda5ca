/*
 * Reads librdkafka's statistics document and works out how far the group is behind on each
 * assigned partition. Both public functions walk the document through ForEachAssigned, so they
 * agree on which partitions count as assigned. A missing or misshapen part is skipped rather than
 * reported.
 */
#include "pkg/kafka/lag.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace kafka {
namespace {

// A missing field and one that is not an integer both give -1, so callers need only test for a
// negative value.
std::int64_t Offset(const nlohmann::json& partition, const char* name) {
  const auto it = partition.find(name);
  return it != partition.end() && it->is_number_integer() ? it->get<std::int64_t>() : -1;
}

// Calls each(topic, id, partition object) for every assigned partition of
// the document.
template <class Each>
void ForEachAssigned(std::string_view json, Each each) {
  // With exceptions off, a parse failure yields a discarded value, which is_object() then rejects.
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return;
  const auto topics = doc.find("topics");
  if (topics == doc.end() || !topics->is_object()) return;
  for (const auto& [topic, t] : topics->items()) {
    const auto partitions = t.find("partitions");
    if (partitions == t.end() || !partitions->is_object()) continue;
    for (const auto& [key, p] : partitions->items()) {
      // Must come before p.value(), which throws when p is not an object; for such a p the id is
      // -1 and the test below stops there.
      const std::int64_t id = Offset(p, "partition");
      // -1 is librdkafka's internal "unassigned" partition.
      if (id < 0 || !p.value("desired", false)) continue;
      each(topic, static_cast<std::int32_t>(id), p);
    }
  }
}

}  // namespace

std::vector<TopicPartition> AssignedInStatistics(std::string_view json) {
  std::vector<TopicPartition> out;
  ForEachAssigned(json, [&](const std::string& topic, std::int32_t id, const nlohmann::json&) {
    out.emplace_back(topic, id);
  });
  return out;
}

std::vector<metrics::PartitionLag> LagFromStatistics(std::string_view json, const PartitionEnds& ends) {
  std::vector<metrics::PartitionLag> out;
  ForEachAssigned(json, [&](const std::string& topic, std::int32_t id, const nlohmann::json& p) {
    // Negative means unknown at each fallback, which also covers librdkafka's -1001; 0 is a real
    // offset and is kept.
    std::int64_t end = -1;
    if (const auto known = ends.find({topic, id}); known != ends.end()) end = known->second;
    if (end < 0) end = Offset(p, "ls_offset");
    if (end < 0) end = Offset(p, "hi_offset");
    std::int64_t position = Offset(p, "stored_offset");
    if (position < 0) position = Offset(p, "committed_offset");
    if (position < 0) position = Offset(p, "lo_offset");
    if (end < 0 || position < 0) return;
    // An end read before the position moved on would go negative: end 40 and position 50 give 0,
    // not -10.
    out.push_back({topic, id, std::max<std::int64_t>(end - position, 0)});
  });
  return out;
}

}  // namespace kafka
