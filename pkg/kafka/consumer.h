// The consumer runner: joins the consumer group of the current "kafka"
// section on one topic and feeds every message to a handler, one at a
// time, until the stop token is set; then closes the consumer.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "pkg/kafka/message.h"
#include "pkg/metrics/metrics.h"
#include "platform/errors/errors.h"

namespace kafka {

class ClientStats;
class GroupConsumer;

// Returns whether the message was handled, and an error. The offset is
// marked only when handled is true, whatever the error.
using Handler = std::function<errors::Result<bool>(const Message&)>;

// Runs on the calling thread. Returns an empty error once it has stopped
// through ctx and closed the consumer, or the creation error at once when
// the consumer cannot be created (bad settings, no brokers or group
// configured). Brokers that cannot be reached are not a creation error: the
// client keeps trying, each failure is logged, and consuming begins as soon
// as a broker answers. Joining the group goes to counts when given, and the
// lag too while it counts (the client is asked for its statistics only
// then); the partitions held, failed commits and the client's errors go to
// stats when given. Both must outlive the call.
errors::Error StartKafkaConsumer(std::stop_token ctx, Handler handler, std::string topic,
                                 metrics::Registry* counts = nullptr, ClientStats* stats = nullptr);

// Builds and validates the settings, reads Brokers, GroupID and the fetch
// keys (ApplyFetchKeys, with pipelined) from the current "kafka" section and
// creates a consumer subscribed to topic.
errors::Result<std::unique_ptr<GroupConsumer>> getKafkaConsumer(
    const std::string& topic, metrics::Registry* counts = nullptr, ClientStats* stats = nullptr,
    bool pipelined = false);

}  // namespace kafka
