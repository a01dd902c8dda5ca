// Loading the service configuration from the configuration service at start,
// and applying its changes while the worker runs.
#pragma once

#include <cstddef>

#include "config/entity.h"
#include "platform/errors/errors.h"

namespace config {

// Starts the configuration-center client, decodes the configuration into
// the working record, publishes it as the current record and prints it.
// A failure is printed ("confcenter start failed: ...") and start-up goes
// on with whatever the working record holds; hot reload is then off. A YAML
// namespace longer than max_namespace_bytes does not decode, at start and on
// every change.
void Init(std::size_t max_namespace_bytes);

// Prints the record (always the current one) between the two banner lines,
// holding the configuration lock for writing while it prints.
void loadConfig(const EntityServer& record);

// Applies a decoded change: restarts the logger when the log settings
// changed, reconnects Redis when the Redis settings changed, publishes the
// working record and prints it. With decode_error set, prints
// "change config err: ..." and applies nothing.
void reload(const EntityServer& working, const errors::Error& decode_error);

}  // namespace config
