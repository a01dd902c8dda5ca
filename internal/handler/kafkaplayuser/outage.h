// Whether a recorder finds Redis out of service. An outage starts with the
// first command that Redis cannot take and that is waited out (unreachable,
// LOADING, NOPERM, a refused AUTH ...: every failure but a dropped reply)
// and ends with the first command it takes again, however many messages
// and callers lie between. Its reason is the one of its latest failed try;
// the recorder logs the start and every change of reason.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace kafkaplayuser {

struct RedisOutage {
  bool down = false;
  std::string reason;  // while down: the reason of the latest failed try, one of redis::kReasons
};

// Read from any thread; written by its recorder only.
class OutageState {
 public:
  // The state right now.
  RedisOutage Current() const;
  // The same as Current().down, without a lock.
  bool Down() const { return down_.load(std::memory_order_acquire); }

  // Notes a try that failed and is waited out, with its redis::ErrorReason;
  // true when it starts an outage or gives it another reason than the
  // try before (a restart first refuses connections, then may refuse the
  // settings), so each reason is logged once in a row.
  bool NoteFailure(std::string_view reason);
  // Notes a command that Redis took; true when it ends an outage. Called
  // for every command: outside an outage it is one load, inline.
  bool NoteAnswered() { return Down() && EndOutage(); }

 private:
  bool EndOutage();

  // down_ is written under mu_, and read without it on every command.
  mutable std::mutex mu_;
  std::atomic<bool> down_ = false;
  std::string reason_;
};

}  // namespace kafkaplayuser
