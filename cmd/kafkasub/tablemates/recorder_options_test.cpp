/*
 * Runs RecorderOptions over a table of raw values and checks either the accepted count or the
 * exact refusal text.
 */
#include "cmd/kafkasub/tablemates/recorder_options.h"

#include <gtest/gtest.h>

namespace tablemates {
namespace {

TEST(RecorderOptionsTest, MaxUsersIsAPositiveInteger) {
  struct Case {
    const char* value;
    std::size_t max_users;  // 0: refused
  };
  // Leading zeros pass ("007" gives 7); signs, spaces, exponents and 18446744073709551616, one
  // past the largest 64-bit unsigned value, are refused.
  const Case cases[] = {
      {nullptr, 200}, {"200", 200}, {"1", 1}, {"5000", 5000}, {"007", 7},
      {"", 0},        {"0", 0},     {"-5", 0}, {"+5", 0},     {" 5", 0},
      {"5 ", 0},      {"5x", 0},    {"1e3", 0}, {"abc", 0},   {"18446744073709551616", 0},
  };
  for (const auto& c : cases) {
    // A std::string must not be built from a null pointer, so the unset case gets its own label.
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    auto [options, err] = RecorderOptions(c.value);
    if (c.max_users == 0) {
      EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << shown;
      EXPECT_EQ(err.Text(), "TABLEMATES_MAX_USERS=\"" + shown + "\" is not a positive integer") << shown;
    } else {
      EXPECT_FALSE(err) << shown << ": " << err.Text();
      EXPECT_EQ(options.max_users, c.max_users) << shown;
    }
  }
}

}  // namespace
}  // namespace tablemates
