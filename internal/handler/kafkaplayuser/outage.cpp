/*
 * Keeps a recorder's outage flag and reason in step under one mutex, and reports whether a try
 * changed either.
 */
#include "internal/handler/kafkaplayuser/outage.h"

namespace kafkaplayuser {

RedisOutage OutageState::Current() const {
  std::lock_guard lock(mu_);
  return RedisOutage{down_.load(std::memory_order_relaxed), reason_};
}

bool OutageState::NoteFailure(std::string_view reason) {
  std::lock_guard lock(mu_);
  const bool started = !down_.exchange(true, std::memory_order_acq_rel);
  if (!started && reason_ == reason) return false;
  reason_.assign(reason);
  return true;
}

bool OutageState::EndOutage() {
  std::lock_guard lock(mu_);
  // Asked again under the lock, because Down() was read without it.
  if (!down_.exchange(false, std::memory_order_acq_rel)) return false;
  reason_.clear();
  return true;
}

}  // namespace kafkaplayuser
