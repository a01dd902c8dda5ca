// The consumer lag of each assigned partition, read from librdkafka's
// statistics document (statistics.interval.ms), so that it costs no broker
// request of its own.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/metrics/metrics.h"

namespace kafka {

// Per assigned partition: the partition's end (last stable offset, or the
// high watermark when that is unknown) minus the position the group resumes
// from: the stored offset of the last handled message, else the committed
// offset, else the partition's start (a new group reads from the oldest).
// Partitions whose end or position is not known yet are left out; a
// document that does not parse gives an empty list.
std::vector<metrics::PartitionLag> LagFromStatistics(std::string_view json);

}  // namespace kafka
