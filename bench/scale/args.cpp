#include "bench/scale/args.h"

#include <string_view>

#include "platform/cli/command_line.h"
#include "platform/textfmt/textfmt.h"

namespace bench_scale {
namespace {

// Messages per partition the mock cluster keeps with room to spare: keys
// spread the messages only roughly evenly.
constexpr int kMessagesPerPartition = 20000;

constexpr std::string_view kWithValue[] = {"--messages", "--workers", "--rounds", "--poll-ms"};

}  // namespace

[[nodiscard]] std::pair<Args, errors::Error> ParseArgs(const std::vector<std::string>& argv) {
  Args args;
  const std::vector<std::string_view> views(argv.begin(), argv.end());
  auto [line, err] = cli::Parse(views, kWithValue);
  if (err) return {args, err};
  args.request = line.request;
  if (args.request != cli::Request::kRun) return {args, errors::Error{}};
  for (const cli::Option& o : line.options) {
    if (o.name == "--messages") err = cli::ParseInt(o.name, o.value, 1, 10'000'000, args.messages);
    else if (o.name == "--workers") err = cli::ParseInt(o.name, o.value, 2, 16, args.workers);
    else if (o.name == "--rounds") err = cli::ParseInt(o.name, o.value, 1, 100, args.rounds);
    else err = cli::ParseInt(o.name, o.value, 1, 1000, args.poll_ms);
    if (err) return {args, err};
  }
  if (args.messages > kMessagesPerPartition * args.workers) {
    return {args, textfmt::Errorf(errors::Kind::kInvalid,
                                  "--messages %d: more than %d on %d partitions; the mock cluster drops the oldest "
                                  "messages beyond about 25,000 per partition",
                                  args.messages, kMessagesPerPartition * args.workers, args.workers)};
  }
  return {args, errors::Error{}};
}

}  // namespace bench_scale
