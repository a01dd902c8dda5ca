#include "tools/mock_kafka/args.h"

#include <charconv>

#include "platform/textfmt/textfmt.h"

namespace mock_kafka {
namespace {

std::pair<int, errors::Error> PositiveNumber(std::string_view flag, std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1) {
    return {0, textfmt::Errorf(errors::Kind::kInvalid, "%s wants a positive number, got %q", flag, text)};
  }
  return {n, {}};
}

}  // namespace

std::pair<Options, errors::Error> ParseArgs(std::span<const std::string_view> args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    if (flag == "-h" || flag == "--help") {
      o.help = true;
      continue;
    }
    if (flag != "--brokers" && flag != "--topic" && flag != "--partitions") {
      return {o, textfmt::Errorf(errors::Kind::kInvalid, "unknown argument %q", flag)};
    }
    if (i + 1 == args.size()) {
      return {o, textfmt::Errorf(errors::Kind::kInvalid, "%s wants a value", flag)};
    }
    const std::string_view value = args[++i];
    if (flag == "--topic") {
      if (value.empty()) return {o, errors::Error(errors::Kind::kInvalid, "--topic wants a name")};
      o.topics.push_back(TopicSpec{std::string(value), 1});
      continue;
    }
    auto [n, err] = PositiveNumber(flag, value);
    if (err) return {o, err};
    if (flag == "--brokers") {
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
