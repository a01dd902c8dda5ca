/*
 * Callers append lines to one text under a mutex, and the writer swaps that text out whole, so
 * lines leave in the order their callers got the lock. Each side decides under the lock whether
 * the other needs waking, then notifies after unlocking. The writer's two flags record which
 * wake-up it awaits.
 */
#include "logs/linequeue.h"

#include <utility>

namespace logs::detail {

namespace {
constexpr std::size_t kBytesPerLine = 128;  // room reserved per line; longer lines grow the text
}  // namespace

// Capacity 100 gives a batch of 25; capacity 2 gives 2 / 4 = 0, raised to 1.
LineQueue::LineQueue(std::size_t capacity, std::chrono::milliseconds gather_for)
    : capacity_(capacity == 0 ? 1 : capacity),
      batch_(capacity_ / 4 == 0 ? 1 : capacity_ / 4),
      gather_for_(gather_for) {
  text_.reserve(capacity_ * kBytesPerLine);
}

void LineQueue::Push(std::string_view line) {
  std::unique_lock lock(mu_);
  if (lines_ >= capacity_) {
    ++callers_waiting_;
    callers_cv_.wait(lock, [&] { return lines_ < capacity_; });
    --callers_waiting_;
  }
  text_.append(line);
  ++lines_;
  ++pushed_;
  bool wake = false;
  // Clearing the flag here keeps later pushes from notifying again before the writer runs.
  if (writer_idle_) {
    writer_idle_ = false;
    wake = true;
  } else if (writer_gathering_ && lines_ >= batch_) {
    writer_gathering_ = false;
    wake = true;
  }
  lock.unlock();
  if (wake) writer_cv_.notify_one();
}

std::size_t LineQueue::TakeAll(std::string& out) {
  out.clear();
  std::unique_lock lock(mu_);
  while (lines_ == 0) {
    writer_idle_ = true;
    writer_cv_.wait(lock);
  }
  writer_idle_ = false;
  if (lines_ < batch_ && !hurry_) {
    writer_gathering_ = true;
    writer_cv_.wait_for(lock, gather_for_, [&] { return lines_ >= batch_ || hurry_; });
    writer_gathering_ = false;
  }
  hurry_ = false;
  // The buffer of out becomes the next text_, so a reused out saves allocations.
  out.swap(text_);
  const std::size_t taken = lines_;
  lines_ = 0;
  const bool wake = callers_waiting_ > 0;
  lock.unlock();
  if (wake) callers_cv_.notify_all();
  return taken;
}

void LineQueue::Hurry() {
  std::unique_lock lock(mu_);
  // Stays set if the writer is not gathering, so its next take skips that wait.
  hurry_ = true;
  const bool wake = writer_gathering_;
  writer_gathering_ = false;
  lock.unlock();
  if (wake) writer_cv_.notify_one();
}

LineQueue::Waiting LineQueue::WaitingForTesting() const {
  std::lock_guard lock(mu_);
  return {writer_idle_, writer_gathering_, callers_waiting_};
}

std::uint64_t LineQueue::Pushed() const {
  std::lock_guard lock(mu_);
  return pushed_;
}

}  // namespace logs::detail
