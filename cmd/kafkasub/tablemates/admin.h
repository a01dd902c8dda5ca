// The admin listener of the worker, on when TABLEMATES_ADMIN_ADDR is set.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "pkg/metrics/admin.h"
#include "pkg/metrics/metrics.h"
#include "pkg/metrics/sources.h"
#include "platform/errors/errors.h"

namespace tablemates {

// Unset or empty: no listener (nullptr) and no error, and counts stays off.
// Otherwise listens on that host:port, serving counts and sources (which
// must outlive the listener), and turns counting on; the error (bad address,
// a name that does not resolve, address in use, not an address of this host)
// names the address. revision labels tablemates_build_info.
errors::Result<std::unique_ptr<metrics::AdminServer>> StartAdminListener(std::string_view version,
                                                                         std::string_view revision,
                                                                         metrics::Registry& counts,
                                                                         const metrics::Sources& sources);

// From here until the entry goes, tablemates_redis_up and /readyz follow the
// recorder's outage state, tablemates_redis_settings_pending and the cluster
// series the Redis holder; registered once Redis has answered at start. The
// recorder must outlive the entry.
[[nodiscard]] metrics::Sources::Entry ExposeRedis(metrics::Sources& sources, const kafkaplayuser::Recorder& recorder);

}  // namespace tablemates
