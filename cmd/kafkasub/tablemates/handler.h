// The message handler the consumer runner is given: it counts itself among
// the handler calls under way and passes the message value to the recorder.
#pragma once

#include <stop_token>
#include <utility>

#include "internal/handler/kafkaplayuser/togetherPlay.h"
#include "pkg/kafka/batch_consumer.h"
#include "pkg/kafka/consumer.h"
#include "platform/concurrent/waitgroup.h"
#include "platform/errors/errors.h"

namespace tablemates {

// A handler bound to the count of calls under way, to the stop token that
// releases a recorder waiting for Redis or between two commands, and to the
// recorder, which must outlive it.
kafka::Handler MakeHandler(concurrent::WaitGroup& calls, std::stop_token stop, kafkaplayuser::Recorder& recorder);

// The same for the pipelined recorder: a batch of messages per call.
kafka::BatchHandler MakeBatchHandler(concurrent::WaitGroup& calls, std::stop_token stop,
                                     kafkaplayuser::Recorder& recorder);

}  // namespace tablemates
