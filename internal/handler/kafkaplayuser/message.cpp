#include "internal/handler/kafkaplayuser/message.h"

#include <algorithm>

namespace kafkaplayuser {

std::string_view TrimCommas(std::string_view s) {
  auto first = s.find_first_not_of(',');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(',') - first + 1);
}

std::size_t CountUsers(std::string_view trimmed) {
  return static_cast<std::size_t>(std::count(trimmed.begin(), trimmed.end(), ',')) + 1;
}

std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto comma = s.find(',');
    out.push_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

std::string ScoreNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void ObserveAge(metrics::Registry* counts, std::int64_t timestamp_ms) {
  if (Counting(counts)) ObserveAge(counts, timestamp_ms, std::chrono::system_clock::now());
}

void ObserveAge(metrics::Registry* counts, std::int64_t timestamp_ms, std::chrono::system_clock::time_point done) {
  if (counts == nullptr || timestamp_ms <= 0) return;  // nothing counted, or the message carries no time
  const auto stamped = std::chrono::system_clock::time_point(std::chrono::milliseconds(timestamp_ms));
  counts->ObserveMessageAge(done - stamped);
}

errors::Error Stopped(const errors::Error& cause) {
  std::string text = "playuser send stopped before the message was fully recorded";
  if (cause) text.append(": ").append(cause.Text());
  return errors::Error(errors::Kind::kState, std::move(text));
}

}  // namespace kafkaplayuser
