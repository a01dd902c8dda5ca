/*
 * Starts the metrics listener from an address in the environment, and separately registers a
 * callback that writes the state of Redis into a metrics snapshot. The two meet in the Sources
 * object, which the listener serves, so main can start the listener first and add the Redis entry
 * once its connection is up.
 */
#include "cmd/kafkasub/tablemates/admin.h"

#include <cstdlib>
#include <string>

#include "logs/logs.h"
#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/redis.h"

namespace tablemates {

errors::Result<std::unique_ptr<metrics::AdminServer>> StartAdminListener(std::string_view version,
                                                                         std::string_view revision,
                                                                         metrics::Registry& counts,
                                                                         const metrics::Sources& sources) {
  const char* address = std::getenv(metrics::kAdminAddrVariable);
  // With no address both halves of the result are empty, so a caller has to test the error, not
  // the pointer, to recognise a failed start.
  if (address == nullptr || *address == '\0') return {nullptr, errors::Error{}};
  metrics::AdminOptions options{address, std::string(version)};
  options.revision = std::string(revision);
  auto [server, err] = metrics::AdminServer::Start(options, counts, sources);
  if (err) return {nullptr, err};
  // A name is shown beside the address it resolved to.
  const std::string shown =
      server->Address() == address ? server->Address() : server->Address() + " (" + address + ")";
  logs::Infof("admin listener on %s: /metrics /healthz /readyz", shown);
  return {std::move(server), errors::Error{}};
}

metrics::Sources::Entry ExposeRedis(metrics::Sources& sources, const kafkaplayuser::Recorder& recorder) {
  return sources.Register([&recorder](metrics::Snapshot& s) {
    // Read once into a local, so that the flag and the reason below come from the same reading.
    const kafkaplayuser::RedisOutage outage = recorder.Outage();
    // A cluster whose map leaves a slot unserved is down before a command hits that slot.
    s.redis_up = !outage.down && redis::Covered();
    // The recorder's outage takes precedence over missing slots: its own reason is shown even when
    // both hold. Without an outage an unserved slot gives "redis is down: clusterdown", and a
    // healthy Redis gives an empty reason.
    s.redis_down_reason = outage.down ? "redis is down: " + outage.reason
                                      : (s.redis_up ? std::string() : std::string("redis is down: clusterdown"));
    s.redis_settings_pending = redis::SettingsPending();
    const redis::ClusterCounters& cluster = redis::HolderCounters();
    s.redis_cluster_refreshes = cluster.Refreshes();
    s.redis_cluster_moved = cluster.Moved();
    s.redis_cluster_ask = cluster.Ask();
  });
}

}  // namespace tablemates
