// The admin listener of the worker, on when TABLEMATES_ADMIN_ADDR is set.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "pkg/kafka/client_stats.h"
#include "pkg/metrics/admin.h"
#include "pkg/metrics/metrics.h"
#include "platform/errors/errors.h"

namespace tablemates {

// Unset or empty: no listener (nullptr) and no error, and counts stays off.
// Otherwise listens on that host:port, serving counts (which must outlive
// the listener), and turns counting on; the error (bad address, a name that
// does not resolve, address in use, not an address of this host) names the
// address. Once it listens, the configuration series follow the
// configuration client's requests; revision labels tablemates_build_info.
errors::Result<std::unique_ptr<metrics::AdminServer>> StartAdminListener(
    std::string_view version, std::string_view revision, metrics::Registry& counts);

// From here on the Kafka client series read stats, which must outlive
// counts' readers.
void ExposeKafkaClient(metrics::Registry& counts, const kafka::ClientStats& stats);

// From here on tablemates_redis_up and /readyz follow the recorder's outage
// state, and tablemates_redis_settings_pending the Redis holder; called once
// Redis has answered at start. The recorder must outlive counts' readers.
void ExposeRedisOutage(metrics::Registry& counts, const kafkaplayuser::Recorder& recorder);

}  // namespace tablemates
