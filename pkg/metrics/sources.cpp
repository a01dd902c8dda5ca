/*
 * Keeps callbacks that fill in a Snapshot, each owned by a movable Entry that unregisters it when
 * overwritten or destroyed. Read takes the registry's figures first and then runs the callbacks
 * over them, in the order of their ids.
 */
#include "pkg/metrics/sources.h"

#include <mutex>
#include <utility>

namespace metrics {

Sources::Entry::Entry(Entry&& other) noexcept
    : sources_(std::exchange(other.sources_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Sources::Entry& Sources::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    // Without this the source held so far would stay registered with no entry left to remove it.
    Reset();
    sources_ = std::exchange(other.sources_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Sources::Entry::~Entry() { Reset(); }

void Sources::Entry::Reset() {
  if (sources_ == nullptr) return;
  Sources::Source gone;  // destroyed after the lock: its captures may take locks of their own
  {
    std::unique_lock lock(sources_->mu_);
    auto it = sources_->sources_.find(id_);
    gone = std::move(it->second);
    sources_->sources_.erase(it);
  }
  sources_ = nullptr;
}

Sources::Entry Sources::Register(Source source) {
  std::unique_lock lock(mu_);
  const std::uint64_t id = next_id_++;
  sources_.emplace(id, std::move(source));
  return Entry(this, id);
}

void Sources::WriteInto(Snapshot& snapshot) const {
  // Reads may overlap, but Reset waits for them: once it returns, its source is no longer running.
  std::shared_lock lock(mu_);
  for (const auto& [id, source] : sources_) source(snapshot);
}

Snapshot Sources::Read(const Registry& registry) const {
  Snapshot out = registry.Read();
  WriteInto(out);
  return out;
}

}  // namespace metrics
