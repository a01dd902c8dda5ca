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
  int workers = 4;  // members of the larger group, and partitions of the topic; 8 with --cluster
  int rounds = 3;
  int poll_ms = 20;
  bool cluster = false;  // the larger group on a Redis Cluster and on one Redis, side by side
  int masters = 3;       // of the cluster
  bool pipeline = false;  // with cluster: pipelined workers against plain pipelined connections; 4 workers
  cli::Request request = cli::Request::kRun;  // --help or --version
};

inline constexpr char kUsage[] =
    "usage: bench_scale [--messages N] [--workers W] [--rounds R] [--poll-ms MS] [--cluster [--masters M]\n"
    "                   [--pipeline]]\n"
    "  --messages N   keyed play-user messages of 4 users per run (default 20000, at most 20000 * W:\n"
    "                 the mock cluster keeps about 25,000 messages per partition)\n"
    "  --workers W    worker processes of the larger group and partitions of the topic, 2..16 (default 4,\n"
    "                 8 with --cluster)\n"
    "  --rounds R     rounds of (1 worker, W workers); medians reported (default 3)\n"
    "  --poll-ms MS   DBSIZE polling interval, 1..1000 (default 20)\n"
    "  --cluster      instead: on a local Redis Cluster of M masters without replicas (a replica would\n"
    "                 only take cores from the nodes), per round 1 worker and W workers on the cluster,\n"
    "                 the same W workers on one Redis, and the same commands from W plain connections\n"
    "                 to each (to the cluster: one connection per master each, routed by slot); the\n"
    "                 ratio is W workers / 1 worker on the cluster\n"
    "  --masters M    masters of the cluster, 3..8 (default 3); only with --cluster\n"
    "  --pipeline     with --cluster, instead: per round, for N = 1, 2, 4 ... up to W (default 4), N workers\n"
    "                 with the recorder's pipelined mode on the cluster, and the same messages from N plain\n"
    "                 pipelined connections (batches of 256, one pipeline per master, ZADDs then EXPIREs);\n"
    "                 the ratio is W workers / plain W\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n";

inline constexpr cli::Tool kTool{"bench_scale", kUsage};

// The group sizes of a pipelined run: 1, 2, 4 ... below workers, then workers.
std::vector<int> GroupSizes(int workers);

// Parses argv[1..]; "--name value" and "--name=value" both work.
errors::Result<Args> ParseArgs(const std::vector<std::string>& argv);

}  // namespace bench_scale
