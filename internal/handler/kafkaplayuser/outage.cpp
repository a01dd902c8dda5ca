#include "internal/handler/kafkaplayuser/outage.h"

#include <atomic>
#include <mutex>

namespace kafkaplayuser {
namespace {

// down is written under mu, and read without it on every command.
struct OutageState {
  std::mutex mu;
  std::atomic<bool> down = false;
  std::string reason;
};

OutageState& state() {
  static OutageState s;
  return s;
}

}  // namespace

RedisOutage CurrentRedisOutage() {
  OutageState& s = state();
  std::lock_guard lock(s.mu);
  return RedisOutage{s.down.load(std::memory_order_relaxed), s.reason};
}

bool RedisDown() { return state().down.load(std::memory_order_acquire); }

bool NoteRedisFailure(std::string_view reason) {
  OutageState& s = state();
  std::lock_guard lock(s.mu);
  s.reason.assign(reason);
  return !s.down.exchange(true, std::memory_order_acq_rel);
}

bool NoteRedisAnswered() {
  OutageState& s = state();
  if (!s.down.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(s.mu);
  if (!s.down.exchange(false, std::memory_order_acq_rel)) return false;
  s.reason.clear();
  return true;
}

}  // namespace kafkaplayuser
