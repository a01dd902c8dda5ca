// Which partitions the members of a group hold, read from the workers' own
// rebalance lines, so that a run starts only once the group has settled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench_scale {

// The partitions of topic a worker holds according to its last complete
// "kafka consumer rebalance: " line; empty unless that line is a
// "rebalance OK" (a "rebalance start" means a rebalance is under way).
std::vector<std::int32_t> HeldPartitions(std::string_view worker_output, std::string_view topic);

// True when every member holds at least one partition and together they
// hold each of 0 .. partitions-1 exactly once.
bool CoverEachOnce(const std::vector<std::vector<std::int32_t>>& held, int partitions);

}  // namespace bench_scale
