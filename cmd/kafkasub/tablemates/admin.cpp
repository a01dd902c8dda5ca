#include "cmd/kafkasub/tablemates/admin.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/load.h"
#include "logs/logs.h"
#include "pkg/metrics/metrics.h"
#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/redis.h"

namespace tablemates {

errors::Result<std::unique_ptr<metrics::AdminServer>> StartAdminListener(
    std::string_view version, std::string_view revision, metrics::Registry& counts) {
  const char* address = std::getenv(metrics::kAdminAddrVariable);
  if (address == nullptr || *address == '\0') return {nullptr, errors::Error{}};
  metrics::AdminOptions options{address, std::string(version)};
  options.revision = std::string(revision);
  auto [server, err] = metrics::AdminServer::Start(options, counts);
  if (err) return {nullptr, err};
  counts.SetConfigServiceSource([]() -> std::optional<metrics::ConfigServiceState> {
    const auto status = config::ServiceRequestStatus();
    if (!status) return std::nullopt;
    metrics::ConfigServiceState state{status->last_ok, std::nullopt};
    if (status->last_poll_ok) {
      state.last_success_seconds = std::chrono::duration<double>(status->last_poll_ok->time_since_epoch()).count();
    }
    return state;
  });
  // A name is shown beside the address it resolved to.
  const std::string shown =
      server->Address() == address ? server->Address() : server->Address() + " (" + address + ")";
  logs::Infof("admin listener on %s: /metrics /healthz /readyz", shown);
  return {std::move(server), errors::Error{}};
}

void ExposeKafkaClient(metrics::Registry& counts, const kafka::ClientStats& stats) {
  counts.SetKafkaClientSource([&stats] { return stats.Read(); });
}

void ExposeRedisOutage(metrics::Registry& counts, const kafkaplayuser::Recorder& recorder) {
  counts.SetRedisStateSource([&recorder] {
    const kafkaplayuser::RedisOutage outage = recorder.Outage();
    if (outage.down) return metrics::RedisState{false, "redis is down: " + outage.reason};
    // A cluster whose map leaves a slot unserved is down before a command hits that slot.
    if (!redis::Covered()) return metrics::RedisState{false, "redis is down: clusterdown"};
    return metrics::RedisState{true, {}};
  });
  counts.SetRedisSettingsPendingSource(redis::SettingsPending);
  counts.SetRedisClusterSource([] {
    const redis::ClusterCounts c = redis::ReadClusterCounts();
    return metrics::RedisClusterCounts{c.refreshes, c.moved, c.ask};
  });
}

}  // namespace tablemates
