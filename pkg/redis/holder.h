// One current Redis client, and the settings a reload wants while their
// server does not answer yet.
//
// Init proves a client built from the settings (see proof.h) while it holds
// the write lock, so Client waits meanwhile, and makes it current; a client
// that failed its proof never becomes current. InitOrKeepTrying does the
// same and, when the proof fails, keeps trying those settings on the
// holder's own thread until they work or a later change replaces them. A
// background try proves its client outside every lock and takes the write
// lock only to swap, and only if no Init or InitOrKeepTrying came after the
// one that asked for it.
//
// A replaced client is never closed here: whoever took it finishes on it,
// and it goes away with its last holder.
//
// Locks: the client lock before the pending lock, never the other way.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/options.h"
#include "pkg/redis/pooled_client.h"
#include "pkg/redis/proof.h"
#include "platform/concurrent/backoff.h"
#include "platform/errors/errors.h"

namespace redis {

class Holder {
 public:
  // How a reload hears of settings that did not work at once.
  struct Reports {
    // The first proof's error, before any background try; on the caller's thread.
    std::function<void(const errors::Error&)> failed;
    // A background try's client is current now; on the holder's thread, no lock held.
    std::function<void()> switched;
  };

  explicit Holder(Proof proof = PingProof, concurrent::Backoff backoff = {});
  // Stops the background tries; waits for one under way to end.
  ~Holder() = default;
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Returns the proof's error with the current client left as it was, or
  // none with the new client current. Either way settings pending from an
  // earlier InitOrKeepTrying are given up.
  errors::Error Init(const Options& options);

  // Init; when the proof fails, reports.failed, then tries the same settings
  // again in the background with back-off until one try works (its client
  // becomes current, then reports.switched) or a later Init or
  // InitOrKeepTrying replaces them. Settings that can never work (kInvalid:
  // a db other than 0 on a cluster, a bad seed) are not tried again and
  // leave nothing pending, as after a failed Init. Returns the first
  // proof's error.
  errors::Error InitOrKeepTrying(const Options& options, Reports reports);

  // The current client; nullptr until a proof has succeeded.
  std::shared_ptr<PooledClient> Client() const;
  // The same without waiting: nullptr also while an Init holds the lock.
  std::shared_ptr<PooledClient> TryClient() const;

  // True from a failed InitOrKeepTrying until its settings became current
  // or were replaced.
  bool SettingsPending() const;

  // What every cluster client this holder made did, summed; any thread.
  const ClusterCounters& Counters() const { return *counters_; }

 private:
  struct Wanted {
    std::uint64_t generation = 0;
    Options options;
    std::function<void()> switched;
  };

  // Under the write lock: starts a new generation and runs the proof; on
  // success the client is current and nothing is pending any more.
  errors::Result<std::uint64_t> ProveForNewGeneration(const Options& options);
  // Makes client current unless a newer generation began; true if it did.
  bool SwapIfStill(std::uint64_t generation, std::shared_ptr<PooledClient> client);
  void DropPending();
  void RunTries(std::stop_token stop);

  const Proof proof_;
  const concurrent::Backoff backoff_;
  // Shared with the clients made here, which may outlive the holder.
  const std::shared_ptr<ClusterCounters> counters_ = std::make_shared<ClusterCounters>();

  mutable std::shared_mutex mu_;  // guards current_; generation_ changes only while it is held for writing
  std::shared_ptr<PooledClient> current_;
  std::atomic<std::uint64_t> generation_{0};

  mutable std::mutex pending_mu_;  // guards wanted_
  std::condition_variable_any pending_changed_;
  std::optional<Wanted> wanted_;

  std::jthread tries_;  // started with the first pending settings; last, so stopped first
};

}  // namespace redis
