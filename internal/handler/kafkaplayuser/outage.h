// Whether the recorder finds Redis out of service, process-wide. An outage
// starts with the first command that Redis cannot take and that is waited
// out (unreachable, LOADING, NOPERM, a refused AUTH ...: every failure but a
// dropped reply) and ends with the first command it takes again, however
// many messages and callers lie between.
#pragma once

#include <string>
#include <string_view>

namespace kafkaplayuser {

struct RedisOutage {
  bool down = false;
  std::string reason;  // while down: the reason of the latest failed try, one of redis::kReasons
};

// The state right now. Safe from any thread.
RedisOutage CurrentRedisOutage();
// The same as CurrentRedisOutage().down, without a lock.
bool RedisDown();

// Written by the recorder only.
// Notes a try that failed and is waited out, with its redis::ErrorReason;
// true when it starts an outage.
bool NoteRedisFailure(std::string_view reason);
// Notes a command that Redis took; true when it ends an outage.
bool NoteRedisAnswered();

}  // namespace kafkaplayuser
