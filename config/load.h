// Loading the service configuration from the configuration service at start,
// and applying its changes while the worker runs.
#pragma once

#include <cstddef>
#include <optional>

#include "config/entity.h"
#include "confcenter/health.h"
#include "platform/errors/errors.h"

namespace metrics {
class Registry;
}  // namespace metrics

namespace config {

// Starts the configuration-center client, decodes the configuration into
// the working record, publishes it as the current record and prints it.
// A failure is printed ("confcenter start failed: ...") and start-up goes
// on with whatever the working record holds; hot reload is then off. A YAML
// namespace longer than max_namespace_bytes does not decode, at start and on
// every change. Every change goes to counts when given, which must live as
// long as the process.
void Init(std::size_t max_namespace_bytes, metrics::Registry* counts = nullptr);

// How the configuration client's requests stand; nullopt when it never
// started (no settings found).
std::optional<confcenter::RequestStatus> ServiceRequestStatus();

// Prints the record (always the current one) between the two banner lines,
// holding the configuration lock for writing while it prints.
void loadConfig(const EntityServer& record);

// Applies a decoded change: restarts the logger when the log settings
// changed, reconnects Redis when the Redis settings changed, publishes the
// working record and prints it. With decode_error set, prints
// "change config err: ..." and applies nothing. Counted in counts when given.
void reload(const EntityServer& working, const errors::Error& decode_error, metrics::Registry* counts = nullptr);

}  // namespace config
