// The admin listener of the worker, on when TABLEMATES_ADMIN_ADDR is set.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "pkg/metrics/admin.h"
#include "platform/errors/errors.h"

namespace tablemates {

// Unset or empty: no listener (nullptr) and no error. Otherwise listens on
// that host:port and turns the counters on; the error (bad address, a name
// that does not resolve, address in use, not an address of this host) names
// the address.
[[nodiscard]] std::pair<std::unique_ptr<metrics::AdminServer>, errors::Error> StartAdminListener(std::string_view version);

// From here on tablemates_redis_up and /readyz follow the recorder's outage
// state, and tablemates_redis_settings_pending the Redis holder; called once
// Redis has answered at start.
void ExposeRedisOutage();

}  // namespace tablemates
