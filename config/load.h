// Loading the service configuration from the configuration service at start,
// and applying its changes while the worker runs.
#pragma once

#include <cstddef>
#include <string>

#include "config/entity.h"
#include "pkg/metrics/sources.h"
#include "platform/errors/errors.h"

namespace config {

// Starts the configuration-center client, decodes the configuration into
// the working record, publishes it as the current record and prints it.
// A failure is printed ("confcenter start failed: ...", escaped as the
// logger escapes a message) and start-up goes on with whatever the working
// record holds; hot reload is then off. A YAML or JSON namespace longer than
// max_namespace_bytes does not decode, at start and on every change. Every change goes to counts when given, which must live as
// long as the process.
void Init(std::size_t max_namespace_bytes, metrics::Registry* counts = nullptr);

// From here until the entry goes, the configuration series read how the
// configuration client's requests stand; they are left out while the client
// never started (no settings found).
[[nodiscard]] metrics::Sources::Entry ExposeServiceRequests(metrics::Sources& sources);

// Prints the record (always the current one) between the two banner lines,
// holding the configuration lock for writing while it prints.
void loadConfig(const EntityServer& record);
// What loadConfig prints for record, the banner lines included; secrets masked.
std::string Printout(const EntityServer& record);

// Applies a decoded change: restarts the logger when the log settings
// changed, reconnects Redis when the Redis settings changed, publishes the
// working record and prints it. With decode_error set, prints
// "change config err: ..." (the error escaped as the logger escapes a
// message) and applies nothing. Counted in counts when given.
void reload(const EntityServer& working, const errors::Error& decode_error, metrics::Registry* counts = nullptr);

}  // namespace config
