// The consumer lag of each assigned partition: the positions from
// librdkafka's statistics document (statistics.interval.ms), the ends from
// the broker, asked for on the same interval. The document's own ends come
// from fetch replies, and fetching stops once the prefetch is full, so they
// would count the prefetch rather than the partition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/metrics/metrics.h"

namespace kafka {

// A partition of a topic, and the partitions' ends the broker reported.
using TopicPartition = std::pair<std::string, std::int32_t>;
using PartitionEnds = std::map<TopicPartition, std::int64_t>;

// The assigned partitions the document names; none for a document that
// does not parse.
std::vector<TopicPartition> AssignedInStatistics(std::string_view json);

// Per assigned partition: the partition's end (from ends when it holds the
// partition; else the document's last stable offset, or its high watermark
// when that is unknown) minus the position the group resumes from: the
// stored offset of the last handled message, else the committed offset,
// else the partition's start (a new group reads from the oldest).
// Partitions whose end or position is not known yet are left out; a
// document that does not parse gives an empty list.
std::vector<metrics::PartitionLag> LagFromStatistics(std::string_view json, const PartitionEnds& ends = {});

}  // namespace kafka
