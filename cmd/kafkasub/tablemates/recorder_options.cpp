#include "cmd/kafkasub/tablemates/recorder_options.h"

#include <charconv>
#include <string_view>

#include "platform/textfmt/textfmt.h"

namespace tablemates {

[[nodiscard]] std::pair<kafkaplayuser::Options, errors::Error> RecorderOptions(const char* max_users) {
  kafkaplayuser::Options options;
  if (max_users == nullptr) return {options, errors::Error{}};
  const std::string_view text(max_users);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars takes no sign or blank for an unsigned type; a "-" is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n == 0) {
    return {options, textfmt::Errorf(errors::Kind::kInvalid, "%s=%q is not a positive integer", kMaxUsersVariable,
                                     text)};
  }
  options.max_users = n;
  return {options, errors::Error{}};
}

}  // namespace tablemates
