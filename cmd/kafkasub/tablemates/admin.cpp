/*
 * Starts the optional metrics and health listener and hooks the worker's Redis state into the
 * metrics. The hooks are callbacks that read the state afresh whenever they are called, so nothing
 * is copied at registration.
 */
#include "cmd/kafkasub/tablemates/admin.h"

#include <cstdlib>
#include <string>

#include "internal/handler/kafkaplayuser/outage.h"
#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/redis.h"

namespace tablemates {

[[nodiscard]] std::pair<std::unique_ptr<metrics::AdminServer>, errors::Error> StartAdminListener(std::string_view version) {
  const char* address = std::getenv(metrics::kAdminAddrVariable);
  if (address == nullptr || *address == '\0') return {nullptr, errors::Error{}};
  auto [server, err] = metrics::AdminServer::Start({address, std::string(version)});
  if (err) return {nullptr, err};
  // A name is shown beside the address it resolved to.
  const std::string shown =
      server->Address() == address ? server->Address() : server->Address() + " (" + address + ")";
  logs::Infof("admin listener on %s: /metrics /healthz /readyz", shown);
  return {std::move(server), errors::Error{}};
}

void ExposeRedisOutage() {
  metrics::SetRedisStateSource([] {
    const kafkaplayuser::RedisOutage outage = kafkaplayuser::CurrentRedisOutage();
    // The recorded outage is tested first, so its specific reason wins over the general
    // "clusterdown".
    if (outage.down) return metrics::RedisState{false, "redis is down: " + outage.reason};
    // A cluster whose map leaves a slot unserved is down before a command hits that slot.
    if (!redis::Covered()) return metrics::RedisState{false, "redis is down: clusterdown"};
    return metrics::RedisState{true, {}};
  });
  metrics::SetRedisSettingsPendingSource(redis::SettingsPending);
  // Copies the Redis counts field by field into the metrics type.
  metrics::SetRedisClusterSource([] {
    const redis::ClusterCounts c = redis::ReadClusterCounts();
    return metrics::RedisClusterCounts{c.refreshes, c.moved, c.ask};
  });
}

}  // namespace tablemates
