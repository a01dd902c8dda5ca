/*
 * Changes the outage flag and its reason together under one mutex, and reports whether a call
 * flipped the flag.
 */
#include "internal/handler/kafkaplayuser/outage.h"

namespace kafkaplayuser {

RedisOutage OutageState::Current() const {
  std::lock_guard lock(mu_);
  return RedisOutage{down_.load(std::memory_order_relaxed), reason_};
}

bool OutageState::NoteFailure(std::string_view reason) {
  std::lock_guard lock(mu_);
  reason_.assign(reason);
  return !down_.exchange(true, std::memory_order_acq_rel);
}

bool OutageState::EndOutage() {
  std::lock_guard lock(mu_);
  // The caller looked without the lock, so the flag is tested again here.
  if (!down_.exchange(false, std::memory_order_acq_rel)) return false;
  reason_.clear();
  return true;
}

}  // namespace kafkaplayuser
