// Command line of bench_e2e.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/cli/command_line.h"
#include "platform/errors/errors.h"

namespace bench_e2e {

struct Args {
  int messages = 20000;
  std::string python = "/usr/bin/python3";
  std::string peer;  // the peer script; "" = the one beside the sources
  std::string cpeer;  // (c) of --pipeline; "" = the one built beside bench_e2e
  int rounds = 3;
  int poll_ms = 20;
  bool admin = false;  // the admin listener on and scraped against off, instead of (a) and (b)
  bool pipeline = false;  // the pipelined worker against the default one, instead of (a) and (b)
  bool latency = false;   // the message age of both at a steady rate, instead of (a) and (b)
  int rate = 200;         // messages per second of --latency
  int fetch_wait_ms = 0;  // fetch_wait_max_ms of both workers in --latency; 0: not given
  bool tls = false;       // Redis on its TLS port only, every consumer and baseline over TLS
  cli::Request request = cli::Request::kRun;  // --help or --version
};

inline constexpr char kUsage[] =
    "usage: bench_e2e [--messages N] [--rounds R] [--python PATH] [--peer SCRIPT] [--poll-ms MS] [--admin]\n"
    "                 [--pipeline] [--cpeer PROGRAM] [--latency] [--rate R] [--fetch-wait-ms MS] [--tls]\n"
    "  --messages N   play-user messages of 4 users per run (default 20000; with --latency 2000)\n"
    "  --rounds R     rounds of (b), (a), worker, (a), (b); medians reported (default 3)\n"
    "  --python PATH  interpreter of the peer (default /usr/bin/python3)\n"
    "  --peer SCRIPT  the peer consumer (default bench/e2e/peer.py of the sources)\n"
    "  --poll-ms MS   DBSIZE polling interval, 1..1000 (default 20)\n"
    "  --admin        instead: the worker with its admin listener on and /metrics scraped\n"
    "                 every second against the worker without it, both at once on two\n"
    "                 stacks that swap roles every round; the ratio is on / off\n"
    "  --pipeline     instead: the worker with recorder: pipeline: true against the default\n"
    "                 worker and against (c), a plain pipelined C consumer, each run\n"
    "                 before and after it, on one stack; the ratio is pipelined / default\n"
    "  --cpeer PROGRAM  (c) of --pipeline (default bench_e2e_cpeer of the build)\n"
    "  --latency      instead: the age of each message (produced to its first key seen) at a\n"
    "                 steady rate, the pipelined worker against the default one run before\n"
    "                 and after it; p50 and p99 of each and pipelined / default\n"
    "  --rate R       messages per second of --latency, 1..10000 (default 200)\n"
    "  --fetch-wait-ms MS  fetch_wait_max_ms of both workers in --latency (default: not given)\n"
    "  --tls          Redis listens on its TLS port only (certificates made here): the worker\n"
    "                 with tls: true, (a) and (c) over a minimal OpenSSL + hiredis-reader loop,\n"
    "                 (b) with redis-py over TLS; with the default run or --pipeline\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n";

inline constexpr cli::Tool kTool{"bench_e2e", kUsage};

// Parses argv[1..]; "--name value" and "--name=value" both work. --help, -h
// and --version end the reading, so that they answer whatever follows.
errors::Result<Args> ParseArgs(const std::vector<std::string>& argv);

}  // namespace bench_e2e
