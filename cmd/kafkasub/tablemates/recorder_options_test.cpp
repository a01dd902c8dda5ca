#include "cmd/kafkasub/tablemates/recorder_options.h"

#include <gtest/gtest.h>

namespace tablemates {
namespace {

TEST(RecorderOptionsTest, MaxUsersIsAPositiveInteger) {
  struct Case {
    const char* value;
    std::size_t max_users;  // 0: refused
  };
  const Case cases[] = {
      {nullptr, 200}, {"200", 200}, {"1", 1}, {"5000", 5000}, {"007", 7},
      {"", 200},      {"0", 0},     {"-5", 0}, {"+5", 0},     {" 5", 0},
      {"5 ", 0},      {"5x", 0},    {"1e3", 0}, {"abc", 0},   {"18446744073709551616", 0},
  };
  for (const auto& c : cases) {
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

TEST(RecorderOptionsTest, BatchMessagesWithinItsBounds) {
  struct Case {
    std::int64_t given;
    std::size_t batch;  // 0: refused
  };
  const Case cases[] = {
      {0, kafkaplayuser::kDefaultBatchMessages}, {1, 1}, {500, 500}, {10000, 10000}, {10001, 0}, {-1, 0},
  };
  for (const auto& c : cases) {
    auto [mode, err] = ReadSendMode(true, c.given);
    if (c.batch == 0) {
      EXPECT_EQ(err.kind(), errors::Kind::kInvalid) << c.given;
      EXPECT_EQ(err.Text(), "recorder batch_messages " + std::to_string(c.given) + ": not between 0 and 10000");
    } else {
      EXPECT_FALSE(err) << c.given << ": " << err.Text();
      EXPECT_TRUE(mode.pipeline);
      EXPECT_EQ(mode.batch_messages, c.batch) << c.given;
    }
  }
  EXPECT_FALSE(ReadSendMode(false, 0).value.pipeline);
}

}  // namespace
}  // namespace tablemates
