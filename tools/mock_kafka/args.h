// Command line of the mock-kafka tool.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cli/command_line.h"
#include "platform/errors/errors.h"
#include "devservices/kafkamock/mock_cluster.h"

namespace mock_kafka {

inline constexpr std::string_view kUsage =
    "usage: mock-kafka [--brokers N] [--topic NAME [--partitions N]]...\n"
    "Runs librdkafka's mock cluster on loopback and prints its bootstrap address\n"
    "first; SIGINT or SIGTERM ends it.\n"
    "  --brokers N     number of brokers (default 1)\n"
    "  --topic NAME    create a topic; repeatable\n"
    "  --partitions N  partitions of the topic named just before (default 1)\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and exit\n";

inline constexpr cli::Tool kTool{"mock-kafka", kUsage};

// The defaults are those of a run without arguments: one broker and no topics. main hands request
// to cli::Answer before it starts a cluster.
struct Options {
  int brokers = 1;
  // In command-line order, which ParseArgs needs to find the topic a --partitions belongs to.
  std::vector<kafkamock::TopicSpec> topics;
  cli::Request request = cli::Request::kRun;  // --help or --version
};

// On error the Options hold only what was read before it, so check the error first.
errors::Result<Options> ParseArgs(std::span<const std::string_view> args);

}  // namespace mock_kafka
