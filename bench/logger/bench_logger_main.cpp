// Lines per second into a log file: our logger against spdlog's asynchronous
// file logger, lines of the same length, in the same run. Where the machine
// has the cores, each role has one of its own: the writer (ours and spdlog's
// pool thread alike, both started from the pinned main thread) and every
// caller thread.
#include <pthread.h>
#include <sched.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "bench/stats/stats.h"
#include "logs/logs.h"
#include "platform/cli/command_line.h"
#include "platform/textfmt/textfmt.h"
#include "testing/tempdir/temp_dir.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 200000;

constexpr std::string_view kUsage =
    "usage: bench_logger\n"
    "Lines per second into a log file from 1 and from 4 caller threads: the logger\n"
    "against spdlog's asynchronous file logger, lines of the same length, 11 rounds\n"
    "each; the writer and each caller on a core of its own where there are 5 cores\n"
    "to use; prints \"ratio: X.XX\" last (1 caller thread, logger / spdlog).\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n";

constexpr cli::Tool kTool{"bench_logger", kUsage};

// The cores this process may run on, in order.
std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  }
  return cores;
}

// Binds the calling thread to core; nothing when core is empty.
void PinTo(std::optional<int> core) {
  if (!core) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(*core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Which core each role runs on: all empty when the machine has too few.
struct Roles {
  std::optional<int> writer;
  std::vector<std::optional<int>> callers;
};

Roles Assign(const std::vector<int>& cores, int max_callers) {
  Roles roles;
  roles.callers.resize(static_cast<std::size_t>(max_callers));
  if (cores.size() < static_cast<std::size_t>(max_callers) + 1) return roles;
  roles.writer = cores[0];
  for (std::size_t t = 0; t < roles.callers.size(); ++t) roles.callers[t] = cores[t + 1];
  return roles;
}

struct Result {
  double seconds;
  std::uintmax_t bytes;
  std::size_t first_line_length;
};

std::size_t FirstLineLength(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line.size();
}

// The files in dir, after the writer is done with them.
Result Measure(const fs::path& dir, Clock::duration elapsed) {
  Result r{std::chrono::duration<double>(elapsed).count(), 0, 0};
  for (const auto& e : fs::directory_iterator(dir)) {
    r.bytes += e.file_size();
    r.first_line_length = FirstLineLength(e.path());
  }
  return r;
}

// The line of the logging call below, which our lines name.
constexpr int kCallLine = __LINE__ + 7;

void RunOurs(const Roles& roles, int threads) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([threads, core = roles.callers[static_cast<std::size_t>(t)]] {
      PinTo(core);
      for (int i = 0; i < kLines / threads; ++i) logs::Infof("order %d user %s score %d", i, "u123456", i * 7);
    });
  }
  for (auto& w : workers) w.join();
  logs::Flush(std::chrono::minutes(1));
}

Result Ours(const Roles& roles, const fs::path& dir, int threads) {
  logs::Init(dir.string(), "bench", logs::kLevelInfo, true);
  const auto start = Clock::now();
  RunOurs(roles, threads);
  const auto elapsed = Clock::now() - start;
  logs::Init(dir.string(), "bench", logs::kLevelInfo, false);
  return Measure(dir, elapsed);
}

Result Spdlog(const Roles& roles, const fs::path& dir, int threads) {
  const auto start = Clock::now();
  {
    spdlog::init_thread_pool(8192, 1);
    auto logger = spdlog::basic_logger_mt<spdlog::async_factory>("bench", (dir / "bench.log").string());
    // The same length as our lines: time to the microsecond, level, caller and line.
    logger->set_pattern("%Y/%m/%d %H:%M:%S.%f [INF] bench::RunOurs(" + std::to_string(kCallLine) + "): %v");
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&logger, threads, core = roles.callers[static_cast<std::size_t>(t)]] {
        PinTo(core);
        for (int i = 0; i < kLines / threads; ++i) logger->info("order {} user {} score {}", i, "u123456", i * 7);
      });
    }
    for (auto& w : workers) w.join();
    logger.reset();
    spdlog::shutdown();  // drains the queue and joins the pool's thread
  }
  return Measure(dir, Clock::now() - start);
}

fs::path FreshDir(const fs::path& root, const std::string& name) {
  const fs::path dir = root / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  auto [line, parse_err] = cli::Parse(cli::Args(argc, argv), {});
  if (parse_err) return cli::Fail(bench::kTool, parse_err.Text());
  if (const auto status = cli::Answer(bench::kTool, line.request)) return *status;
  cli::Output out(bench::kTool);
  const testsupport::TempDir temp("tm-bench-logger");  // removed with the logs when main returns
  if (!temp.Made()) return cli::Fail(bench::kTool, temp.Error().Text());
  const fs::path root = temp.Path();
  const std::vector<int> cores = bench::AllowedCores();
  const bench::Roles roles = bench::Assign(cores, 4);
  if (roles.writer) {
    // The main thread starts both writers, which take its core.
    bench::PinTo(roles.writer);
    out.Printf("pinned: the writer on core %d, callers on cores %d-%d\n", *roles.writer, *roles.callers.front(),
               *roles.callers.back());
  } else {
    out.Printf("unpinned: %d cores to use, 5 needed\n", static_cast<std::int64_t>(cores.size()));
  }
  // Rounds alternate which side runs first, and each round's pair runs back
  // to back: the median of the per-round ratios holds still on a busy machine
  // where a best-of figure does not.
  constexpr int kRounds = 11;
  double single_thread_ratio = 0;
  for (int threads : {1, 4}) {
    std::vector<double> ours_rates, spdlog_rates, ratios;
    bench::Result ours{}, theirs{};
    for (int round = -1; round < kRounds; ++round) {  // one warm-up round
      const fs::path ours_dir = bench::FreshDir(root, "ours-" + std::to_string(threads) + "-" + std::to_string(round));
      if (round % 2 == 0) {
        ours = bench::Ours(roles, ours_dir, threads);
        theirs = bench::Spdlog(roles, bench::FreshDir(root, "spdlog"), threads);
      } else {
        theirs = bench::Spdlog(roles, bench::FreshDir(root, "spdlog"), threads);
        ours = bench::Ours(roles, ours_dir, threads);
      }
      if (round < 0) continue;
      ours_rates.push_back(bench::kLines / ours.seconds);
      spdlog_rates.push_back(bench::kLines / theirs.seconds);
      ratios.push_back(ours.seconds > 0 ? theirs.seconds / ours.seconds : 0);
    }
    const benchstats::Summary o = benchstats::Summarize(ours_rates);
    const benchstats::Summary b = benchstats::Summarize(spdlog_rates);
    const benchstats::Summary r = benchstats::Summarize(ratios);
    out.Printf("%d caller thread(s), %d lines, median of %d rounds (spread min-max)\n", threads, bench::kLines,
               kRounds);
    out.Printf("  logs:   %10.0f lines/s  (%.0f-%.0f; %d bytes, line length %d)\n", o.median, o.min, o.max,
               static_cast<std::int64_t>(ours.bytes), static_cast<std::int64_t>(ours.first_line_length));
    out.Printf("  spdlog: %10.0f lines/s  (%.0f-%.0f; %d bytes, line length %d)\n", b.median, b.min, b.max,
               static_cast<std::int64_t>(theirs.bytes), static_cast<std::int64_t>(theirs.first_line_length));
    out.Printf("  logs / spdlog per round: median %.2f, spread %.2f-%.2f\n", r.median, r.min, r.max);
    if (threads == 1) single_thread_ratio = r.median;
    if (ours.first_line_length != theirs.first_line_length) {
      return cli::Fail(bench::kTool, "the two loggers wrote lines of different lengths");
    }
  }
  // Lines per second from one caller thread, ours / spdlog: the usual case,
  // and the one where spdlog does best.
  out.Printf("ratio: %.2f\n", single_thread_ratio);
  return out.Status();
}
