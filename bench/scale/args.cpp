#include "bench/scale/args.h"

#include <charconv>

#include "platform/textfmt/textfmt.h"

namespace bench_scale {
namespace {

// Messages per partition the mock cluster keeps with room to spare: keys
// spread the messages only roughly evenly.
constexpr int kMessagesPerPartition = 20000;

errors::Error ParseInt(const std::string& name, const std::string& text, int min, int max, int* out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
    return textfmt::Errorf(errors::Kind::kInvalid, "%s: want a whole number from %d to %d, got %q", name, min, max,
                           text);
  }
  *out = value;
  return {};
}

}  // namespace

std::pair<Args, errors::Error> ParseArgs(const std::vector<std::string>& argv) {
  Args args;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string name = argv[i];
    if (name == "-h" || name == "--help") {
      args.help = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    int* target = name == "--messages" ? &args.messages
                  : name == "--workers" ? &args.workers
                  : name == "--rounds"  ? &args.rounds
                  : name == "--poll-ms" ? &args.poll_ms
                                        : nullptr;
    if (target == nullptr) return {args, textfmt::Errorf(errors::Kind::kInvalid, "unknown argument %q", argv[i])};
    if (!has_value) {
      if (i + 1 >= argv.size()) return {args, textfmt::Errorf(errors::Kind::kInvalid, "%s needs a value", name)};
      value = argv[++i];
    }
    const auto [min, max] = target == &args.messages  ? std::pair{1, 10'000'000}
                            : target == &args.workers ? std::pair{2, 16}
                            : target == &args.rounds  ? std::pair{1, 100}
                                                      : std::pair{1, 1000};
    if (auto err = ParseInt(name, value, min, max, target)) return {args, err};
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
