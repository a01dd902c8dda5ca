// Command line of bench_scale.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cli/command_line.h"
#include "platform/errors/errors.h"

namespace bench_scale {

struct Args {
  int messages = 20000;
  int workers = 4;  // members of the larger group, and partitions of the topic
  int rounds = 3;
  int poll_ms = 20;
  cli::Request request = cli::Request::kRun;  // --help or --version
};

inline constexpr char kUsage[] =
    "usage: bench_scale [--messages N] [--workers W] [--rounds R] [--poll-ms MS]\n"
    "  --messages N   keyed play-user messages of 4 users per run (default 20000, at most 20000 * W:\n"
    "                 the mock cluster keeps about 25,000 messages per partition)\n"
    "  --workers W    worker processes of the larger group and partitions of the topic, 2..16 (default 4)\n"
    "  --rounds R     rounds of (1 worker, W workers); medians reported (default 3)\n"
    "  --poll-ms MS   DBSIZE polling interval, 1..1000 (default 20)\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n";

inline constexpr cli::Tool kTool{"bench_scale", kUsage};

// Parses argv[1..]; "--name value" and "--name=value" both work.
[[nodiscard]] std::pair<Args, errors::Error> ParseArgs(const std::vector<std::string>& argv);

}  // namespace bench_scale
