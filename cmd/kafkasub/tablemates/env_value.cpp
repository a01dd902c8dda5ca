#include "cmd/kafkasub/tablemates/env_value.h"

#include <charconv>

#include "platform/textfmt/textfmt.h"

namespace tablemates {

errors::Result<std::size_t> PositiveInteger(std::string_view name, const char* value,
                                                                    std::size_t unset) {
  if (value == nullptr || *value == '\0') return {unset, errors::Error{}};  // empty: as if unset
  const std::string_view text(value);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars takes no sign or blank for an unsigned type; a "-" is refused.
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) {
    return {unset, textfmt::Errorf(errors::Kind::kInvalid, "%s=%q is not a positive integer", name, text)};
  }
  return {n, errors::Error{}};
}

}  // namespace tablemates
