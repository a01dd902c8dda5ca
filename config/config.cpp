/*
 * Keeps the record and its mutex together in one function-local static, built on first use.
 * Readers copy under a shared lock, while writers hold a WriteLock, whose methods take no lock of
 * their own.
 */
#include "config/config.h"

#include <memory>
#include <utility>

namespace config {
namespace {

struct State {
  std::shared_mutex mu;
  EntityServer current;
};

State& state() {
  static State s;
  return s;
}

// A copy of one section, or an empty record when it is absent.
template <class Section>
Section CopyOf(const std::shared_ptr<const Section> EntityServer::*section) {
  // Held until the returned copy is built, because p refers into the shared record.
  std::shared_lock lock(state().mu);
  const auto& p = state().current.*section;
  return p ? *p : Section{};
}

}  // namespace

EntityLog GetLog() { return CopyOf(&EntityServer::Log); }
EntityMysql GetMysql() { return CopyOf(&EntityServer::Mysql); }
EntityMysql GetZjMysql() { return CopyOf(&EntityServer::ZjMysql); }
EntityRedis GetRedis() { return CopyOf(&EntityServer::Redis); }
KafkaConfig GetKafka() { return CopyOf(&EntityServer::Kafka); }
EntityRecorder GetRecorder() { return CopyOf(&EntityServer::Recorder); }

EntityServer Current() {
  std::shared_lock lock(state().mu);
  return state().current;
}

WriteLock::WriteLock() : lock_(state().mu) {}

const EntityServer& WriteLock::Current() const { return state().current; }

void WriteLock::Publish(EntityServer next) { state().current = std::move(next); }

WriteLock LockForWriting() { return WriteLock(); }

// The temporary WriteLock lives to the end of the statement, so the assignment happens under the
// lock.
void Publish(EntityServer next) { LockForWriting().Publish(std::move(next)); }

std::shared_mutex& ConfigurationLock() { return state().mu; }

}  // namespace config
