// The current service configuration record, the configuration lock that
// guards it, and the accessors that hand out copies of its sections.
//
// Before the first publication every section is absent. An accessor whose
// section is absent returns an empty record. The record is replaced only
// as a whole; published sections never change, so a copy handed out stays
// consistent and does not follow later replacements.
//
// Lock order: the configuration lock first, then the logger's settings lock
// or the Redis holder's lock; never the other way round. The accessors take
// the configuration lock for reading, so they must not be called while a
// WriteLock is held on the same thread.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "config/entity.h"

namespace config {

EntityLog GetLog();
EntityMysql GetMysql();
EntityMysql GetZjMysql();
EntityRedis GetRedis();
KafkaConfig GetKafka();
// The recorder section; its defaults when the document has none.
EntityRecorder GetRecorder();

// A copy of the whole current record, taken under the lock for reading.
EntityServer Current();

// Holds the configuration lock for writing while it lives: what a reload
// needs to compare with the record in force, apply the changes and publish
// without a reader seeing anything in between.
class WriteLock {
 public:
  WriteLock(WriteLock&&) = default;
  WriteLock& operator=(WriteLock&&) = default;

  // The record in force (valid while the lock is held).
  const EntityServer& Current() const;
  // Replaces the whole current record.
  void Publish(EntityServer next);

 private:
  friend WriteLock LockForWriting();
  WriteLock();
  std::unique_lock<std::shared_mutex> lock_;
};

[[nodiscard]] WriteLock LockForWriting();

// Replaces the whole current record under the lock for writing.
void Publish(EntityServer next);

// The configuration lock itself, for code that must serialise its own
// writes with the publication (the configuration client's refill of the
// working record).
std::shared_mutex& ConfigurationLock();

}  // namespace config
