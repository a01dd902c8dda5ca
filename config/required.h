// What the worker cannot start without: checked after loading, before
// anything connects, so that a configuration that yields nothing is told as
// such instead of failing later on library defaults.
#pragma once

#include <string>
#include <vector>

#include "config/entity.h"
#include "platform/errors/errors.h"

namespace config {

// The sections and settings of record that the worker needs and that are
// absent or empty, by their document keys, in this order: "mysql",
// "mysql_zhanji", "redis", and "kafka" or its "kafka.brokers",
// "kafka.groupid", "kafka.topic_playuser".
std::vector<std::string> MissingForStart(const EntityServer& record);

// An error naming what the current record lacks and where the configuration
// was looked for (application, cluster, namespaces, service address, each cut
// as outside text is; never a secret): "configuration lacks mysql, redis
// (appId=.. cluster=.. namespaces=.. service=..)". With nothing missing, the
// error of a kafka security key outside its values (CheckKafkaSecurity); else
// no error.
errors::Error CheckForStart();

}  // namespace config
