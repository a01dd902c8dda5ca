/*
 * Turns raw settings into checked option structs. A struct comes back even beside an error, so
 * callers must test the error first.
 */
#include "cmd/kafkasub/tablemates/recorder_options.h"

#include "cmd/kafkasub/tablemates/env_value.h"
#include "platform/textfmt/textfmt.h"

namespace tablemates {

errors::Result<kafkaplayuser::Options> RecorderOptions(const char* max_users) {
  kafkaplayuser::Options options;
  // The default-constructed options supply the fallback for an unset variable.
  auto [n, err] = PositiveInteger(kMaxUsersVariable, max_users, options.max_users);
  options.max_users = n;
  return {options, err};
}

errors::Result<SendMode> ReadSendMode(bool pipeline, std::int64_t batch_messages) {
  SendMode mode{.pipeline = pipeline};
  // Checked even when pipeline is off; the sign is tested before the cast to unsigned.
  if (batch_messages < 0 || static_cast<std::uint64_t>(batch_messages) > kafkaplayuser::kMaxBatchMessages) {
    return {mode, textfmt::Errorf(errors::Kind::kInvalid, "recorder batch_messages %d: not between 0 and %d",
                                  batch_messages, kafkaplayuser::kMaxBatchMessages)};
  }
  // Zero is valid and keeps SendMode's own default.
  if (batch_messages > 0) mode.batch_messages = static_cast<std::size_t>(batch_messages);
  return {mode, errors::Error{}};
}

}  // namespace tablemates
