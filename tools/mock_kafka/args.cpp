/*
 * Turns the arguments into Options in one pass from left to right, stopping at the first error.
 * cli::Parse splits them into options with values, and the loop then applies each in turn, so a
 * --partitions count lands on the topic added last before it.
 */
#include "tools/mock_kafka/args.h"

#include <charconv>

#include "platform/textfmt/textfmt.h"

namespace mock_kafka {
namespace {

constexpr std::string_view kWithValue[] = {"--brokers", "--topic", "--partitions"};

// from_chars stops at the first character it cannot use, so the end check refuses "2x"; n < 1
// refuses "0", and a number too large for int sets ec.
errors::Result<int> PositiveNumber(std::string_view flag, std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
    return {0, textfmt::Errorf(errors::Kind::kInvalid, "%s wants a positive number, got %q", flag, text)};
  }
  return {n, {}};
}

}  // namespace

errors::Result<Options> ParseArgs(std::span<const std::string_view> args) {
  Options o;
  auto [line, err] = cli::Parse(args, kWithValue);
  if (err) return {o, err};
  o.request = line.request;
  for (const cli::Option& option : line.options) {
    if (option.name == "--topic") {
      if (option.value.empty()) return {o, errors::Error(errors::Kind::kInvalid, "--topic wants a name")};
      o.topics.push_back(kafkamock::TopicSpec{option.value, 1});
      continue;
    }
    auto [n, number_err] = PositiveNumber(option.name, option.value);
    if (number_err) return {o, number_err};
    if (option.name == "--brokers") {
      o.brokers = n;
    } else if (o.topics.empty()) {
      return {o, errors::Error(errors::Kind::kInvalid, "--partitions must follow a --topic")};
    } else {
      o.topics.back().partitions = n;
    }
  }
  return {o, {}};
}

}  // namespace mock_kafka
