// What the admin listener reads from the components at every scrape and
// probe, beside the registry's counters.
//
// A component registers a source, which writes the state it keeps into the
// snapshot being read, and holds the entry it gets back: the source stays
// until the entry goes. Registering and unregistering are safe from any
// thread; an entry's destructor waits for a read that is calling its source,
// so a source may capture what lives as long as its entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>

#include "pkg/metrics/metrics.h"

namespace metrics {

class Sources {
 public:
  // Writes its part of the snapshot; safe to call from any thread. It may
  // take locks of its own, but never register or unregister a source.
  using Source = std::function<void(Snapshot&)>;

  // Unregisters its source when it goes; an empty one (default or moved
  // from) holds none.
  class Entry {
   public:
    Entry() = default;
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&& other) noexcept;
    ~Entry();

   private:
    friend class Sources;
    Entry(Sources* sources, std::uint64_t id) : sources_(sources), id_(id) {}
    void Reset();
    Sources* sources_ = nullptr;
    std::uint64_t id_ = 0;
  };

  Sources() = default;
  Sources(const Sources&) = delete;
  Sources& operator=(const Sources&) = delete;
  // Every entry must be gone before its Sources.
  ~Sources() = default;

  // source is called at every read from now until the entry goes.
  [[nodiscard]] Entry Register(Source source);

  // Calls every source on snapshot, in the order they were registered.
  void WriteInto(Snapshot& snapshot) const;

  // The registry's counters and every source's state at one moment.
  Snapshot Read(const Registry& registry) const;

 private:
  mutable std::shared_mutex mu_;  // guards next_id_ and sources_; held shared while the sources run
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Source> sources_;
};

}  // namespace metrics
