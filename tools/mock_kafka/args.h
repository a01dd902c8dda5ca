// Command line of the mock-kafka tool.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "tools/mock_kafka/mock_cluster.h"

namespace mock_kafka {

inline constexpr std::string_view kUsage =
    "usage: mock-kafka [--brokers N] [--topic NAME [--partitions N]]...\n"
    "  --brokers N     number of brokers (default 1)\n"
    "  --topic NAME    create a topic; repeatable\n"
    "  --partitions N  partitions of the topic named just before (default 1)\n";

struct Options {
  int brokers = 1;
  std::vector<TopicSpec> topics;
  bool help = false;
};

std::pair<Options, errors::Error> ParseArgs(std::span<const std::string_view> args);

}  // namespace mock_kafka
