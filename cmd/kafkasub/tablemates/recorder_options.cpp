#include "cmd/kafkasub/tablemates/recorder_options.h"

#include "cmd/kafkasub/tablemates/env_value.h"

namespace tablemates {

errors::Result<kafkaplayuser::Options> RecorderOptions(const char* max_users) {
  kafkaplayuser::Options options;
  auto [n, err] = PositiveInteger(kMaxUsersVariable, max_users, options.max_users);
  options.max_users = n;
  return {options, err};
}

}  // namespace tablemates
