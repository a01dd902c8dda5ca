/*
 * Runs MaxNamespaceBytes over a table of texts and compares either the number or the exact error
 * message. Zero can mark the refused rows because it is never a valid limit.
 */
#include "cmd/kafkasub/tablemates/config_options.h"

#include <gtest/gtest.h>

#include <string>

namespace tablemates {
namespace {

TEST(ConfigOptionsTest, MaxNamespaceBytesIsAPositiveInteger) {
  struct Case {
    const char* value;
    std::size_t bytes;  // 0: refused
  };
  // "1M" and " 5" show that the whole text must be digits; the last value does not fit in 64 bits.
  const Case cases[] = {
      {nullptr, 262144}, {"262144", 262144}, {"16777216", 16777216}, {"1", 1}, {"", 262144},
      {"0", 0},          {"-1", 0},          {"1M", 0},               {" 5", 0}, {"99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    auto [bytes, err] = MaxNamespaceBytes(c.value);
    if (c.bytes == 0) {
      EXPECT_EQ(err.Text(), "TABLEMATES_MAX_NAMESPACE_BYTES=\"" + shown + "\" is not a positive integer") << shown;
    } else {
      EXPECT_FALSE(err) << shown << ": " << err.Text();
      EXPECT_EQ(bytes, c.bytes) << shown;
    }
  }
}

}  // namespace
}  // namespace tablemates
