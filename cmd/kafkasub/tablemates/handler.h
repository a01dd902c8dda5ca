// The message handler the consumer runner is given: it counts itself among
// the handler calls under way and passes the message value to the recorder.
#pragma once

#include <stop_token>
#include <utility>

#include "pkg/kafka/consumer.h"
#include "platform/concurrent/waitgroup.h"
#include "platform/errors/errors.h"

namespace tablemates {

// A handler bound to the count of calls under way and to the stop token that
// releases a recorder waiting for an unreachable Redis.
kafka::Handler MakeHandler(concurrent::WaitGroup& calls, std::stop_token stop);

}  // namespace tablemates
