/*
 * Gives each change of settings a new generation number, which later steps compare with the
 * current one before they touch shared state. The foreground path proves and swaps under the write
 * lock; when its proof fails it may leave the settings in wanted_. The RunTries thread picks them
 * up through pending_changed_, proves them unlocked and hands the client to SwapIfStill. A
 * successful swap empties wanted_, which puts that thread back to sleep.
 */
#include "pkg/redis/holder.h"

#include <algorithm>
#include <utility>

namespace redis {

Holder::Holder(Proof proof, concurrent::Backoff backoff) : proof_(std::move(proof)), backoff_(backoff) {}

errors::Result<std::uint64_t> Holder::ProveForNewGeneration(const Options& options) {
  std::shared_ptr<PooledClient> replaced;  // released after the lock, by its last holder
  std::unique_lock lock(mu_);
  // Raised before the proof, so a background try still under way loses its right to swap even when
  // this proof fails.
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  auto [client, err] = proof_(options, counters_);
  if (err) return {generation, err};
  replaced = std::exchange(current_, std::move(client));
  DropPending();
  return {generation, errors::Error{}};
}

errors::Error Holder::Init(const Options& options) {
  auto [generation, err] = ProveForNewGeneration(options);
  if (err) {
    std::lock_guard lock(mu_);
    // The lock was free between the proof and here: a later InitOrKeepTrying may have left its own
    // settings pending, and those must survive.
    if (generation_.load() == generation) DropPending();
  }
  return err;
}

errors::Error Holder::InitOrKeepTrying(const Options& options, Reports reports) {
  auto [generation, err] = ProveForNewGeneration(options);
  if (!err) return err;
  if (reports.failed) reports.failed(err);
  std::lock_guard lock(mu_);
  if (generation_.load() != generation) return err;  // a newer change came meanwhile
  if (err.kind() == errors::Kind::kInvalid) {
    DropPending();  // no server can make these work: nothing to try again
    return err;
  }
  {
    std::lock_guard pending(pending_mu_);
    wanted_ = Wanted{generation, options, std::move(reports.switched)};
  }
  pending_changed_.notify_all();
  // Started once and then kept: later settings wake the same thread. mu_ is held here, so two
  // callers cannot both start it.
  if (!tries_.joinable()) tries_ = std::jthread([this](std::stop_token stop) { RunTries(stop); });
  return err;
}

std::shared_ptr<PooledClient> Holder::Client() const {
  std::shared_lock lock(mu_);
  return current_;
}

std::shared_ptr<PooledClient> Holder::TryClient() const {
  std::shared_lock lock(mu_, std::try_to_lock);
  return lock.owns_lock() ? current_ : nullptr;
}

bool Holder::SettingsPending() const {
  std::lock_guard lock(pending_mu_);
  return wanted_.has_value();
}

void Holder::DropPending() {
  {
    std::lock_guard lock(pending_mu_);
    wanted_.reset();
  }
  pending_changed_.notify_all();
}

bool Holder::SwapIfStill(std::uint64_t generation, std::shared_ptr<PooledClient> client) {
  std::unique_lock lock(mu_);
  if (generation_.load() != generation) return false;
  current_.swap(client);
  DropPending();
  lock.unlock();
  client.reset();  // the replaced one, outside the lock
  return true;
}

void Holder::RunTries(std::stop_token stop) {
  std::unique_lock lock(pending_mu_);
  std::uint64_t generation = 0;  // of the settings being tried
  std::chrono::milliseconds wait{0};
  for (;;) {
    if (!pending_changed_.wait(lock, stop, [&] { return wanted_.has_value(); })) return;
    if (wanted_->generation != generation) {
      generation = wanted_->generation;
      // New settings start over from the first wait, however long the earlier ones had come to
      // wait; a first wait of 0 becomes 1 ms.
      wait = std::max(backoff_.first, std::chrono::milliseconds(1));
    }
    // New settings, none any more, or the stop end the wait early.
    const bool changed = pending_changed_.wait_for(lock, stop, wait, [&] {
      return !wanted_.has_value() || wanted_->generation != generation;
    });
    if (stop.stop_requested()) return;
    if (changed) continue;
    const Wanted want = *wanted_;
    wait = backoff_.After(wait);
    // Has to come before SwapIfStill, which takes mu_ and then pending_mu_ again through
    // DropPending; keeping it would deadlock.
    lock.unlock();
    // Outside every lock: a server that never answers holds up nobody else.
    if (generation_.load() == want.generation) {
      auto [client, err] = proof_(want.options, counters_);
      if (!err && !stop.stop_requested() && SwapIfStill(want.generation, std::move(client)) && want.switched) {
        want.switched();
      }
    }
    lock.lock();
  }
}

}  // namespace redis
