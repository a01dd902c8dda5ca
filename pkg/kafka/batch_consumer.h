// The consumer runner in batches: like StartKafkaConsumer, but the handler
// is given every message the client already holds, up to a limit, instead
// of one at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "pkg/kafka/message.h"
#include "pkg/metrics/metrics.h"
#include "platform/errors/errors.h"

namespace kafka {

class ClientStats;

// Returns whether the batch was handled, and an error. The offsets of its
// messages are marked only when handled is true, whatever the error.
using BatchHandler = std::function<errors::Result<bool>(std::span<const Message>)>;

// As StartKafkaConsumer, with its lines and settings but the prefetch of a
// pipelined recorder when the section gives none (ApplyFetchKeys). A batch is the first
// message the poll waits for, then whatever more the client can hand over
// at once, up to max_messages (at least 1); it never waits for more. A
// consumer error or a rebalance notification met on the way ends the batch
// and is reported after it.
errors::Error StartKafkaBatchConsumer(std::stop_token ctx, BatchHandler handler, std::size_t max_messages,
                                      std::string topic, metrics::Registry* counts = nullptr,
                                      ClientStats* stats = nullptr);

}  // namespace kafka
