/*
 * Turns the command line into a checked Args, and gives the group sizes of a pipelined run.
 * ParseArgs first picks out the options without a value, hands the rest to cli::Parse,
 * range-checks each value, and only then applies the rules that span several options. On an error,
 * the Args returned beside it may be partly filled.
 */
#include "bench/scale/args.h"

#include <string_view>

#include "platform/cli/command_line.h"
#include "platform/textfmt/textfmt.h"

namespace bench_scale {
namespace {

// Messages per partition the mock cluster keeps with room to spare: keys
// spread the messages only roughly evenly.
constexpr int kMessagesPerPartition = 20000;
constexpr int kClusterWorkers = 8;
constexpr int kPipelineWorkers = 4;

constexpr std::string_view kWithValue[] = {"--messages", "--workers", "--rounds", "--poll-ms", "--masters"};
constexpr std::string_view kFlags[] = {"--cluster", "--pipeline"};

}  // namespace

std::vector<int> GroupSizes(int workers) {
  std::vector<int> sizes;
  // Strictly below workers, so a power of two is not listed twice: 4 gives 1, 2, 4 and 6 gives 1,
  // 2, 4, 6.
  for (int n = 1; n < workers; n *= 2) sizes.push_back(n);
  sizes.push_back(workers);
  return sizes;
}

errors::Result<Args> ParseArgs(const std::vector<std::string>& argv) {
  Args args;
  // --cluster and --pipeline are the options without a value: taken out before the rest is read.
  std::vector<std::string_view> views;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      // The rest goes on untouched, so a flag after --help is not examined here, while a bad one
      // before it, such as --cluster=1, is still an error.
      views.insert(views.end(), argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end());
      break;
    }
    for (const std::string_view f : kFlags) {
      if (arg.starts_with(std::string(f) + "=")) {
        return {args, textfmt::Errorf(errors::Kind::kInvalid, "%s takes no value", f)};
      }
    }
    if (arg == "--cluster") {
      args.cluster = true;
    } else if (arg == "--pipeline") {
      args.pipeline = true;
    } else {
      views.push_back(arg);
    }
  }
  auto [line, err] = cli::Parse(views, kWithValue);
  if (err) return {args, err};
  args.request = line.request;
  if (args.request != cli::Request::kRun) return {args, errors::Error{}};
  bool workers_given = false, masters_given = false;
  for (const cli::Option& o : line.options) {
    if (o.name == "--messages") {
      err = cli::ParseInt(o.name, o.value, 1, 10'000'000, args.messages);
    } else if (o.name == "--workers") {
      err = cli::ParseInt(o.name, o.value, 2, 16, args.workers);
      workers_given = true;
    } else if (o.name == "--rounds") {
      err = cli::ParseInt(o.name, o.value, 1, 100, args.rounds);
    } else if (o.name == "--masters") {
      err = cli::ParseInt(o.name, o.value, 3, 8, args.masters);
      masters_given = true;
    } else {
      // Takes whatever name is left, here --poll-ms; a name added to kWithValue needs a branch of
      // its own above.
      err = cli::ParseInt(o.name, o.value, 1, 1000, args.poll_ms);
    }
    if (err) return {args, err};
  }
  if (masters_given && !args.cluster) {
    return {args, errors::Error(errors::Kind::kInvalid, "--masters: only with --cluster")};
  }
  if (args.pipeline && !args.cluster) {
    return {args, errors::Error(errors::Kind::kInvalid, "--pipeline: only with --cluster")};
  }
  // Settled after the loop because options come in any order; an explicit --workers wins over both
  // defaults.
  if (args.cluster && !workers_given) args.workers = args.pipeline ? kPipelineWorkers : kClusterWorkers;
  // Needs the final worker count, which is also the partition count: 4 workers allow 80000
  // messages, 8 allow 160000.
  if (args.messages > kMessagesPerPartition * args.workers) {
    return {args, textfmt::Errorf(errors::Kind::kInvalid,
                                  "--messages %d: more than %d on %d partitions; the mock cluster drops the oldest "
                                  "messages beyond about 25,000 per partition",
                                  args.messages, kMessagesPerPartition * args.workers, args.workers)};
  }
  return {args, errors::Error{}};
}

}  // namespace bench_scale
