/*
 * Adapts Kafka messages to the recorder. Each closure holds a WaitGroupGuard for the length of its
 * call, so main's wait on the same group, made after it requests the stop, lasts until running
 * calls have returned.
 */
#include "cmd/kafkasub/tablemates/handler.h"

#include <vector>

#include "internal/handler/kafkaplayuser/pipeline.h"
#include "internal/handler/kafkaplayuser/togetherPlay.h"

namespace tablemates {

kafka::Handler MakeHandler(concurrent::WaitGroup& calls, std::stop_token stop, kafkaplayuser::Recorder& recorder) {
  return [&calls, stop, &recorder](const kafka::Message& message) -> errors::Result<bool> {
    const concurrent::WaitGroupGuard counted(calls);
    return kafkaplayuser::Send(recorder, message.Value, stop, message.Timestamp);
  };
}

kafka::BatchHandler MakeBatchHandler(concurrent::WaitGroup& calls, std::stop_token stop,
                                     kafkaplayuser::Recorder& recorder) {
  return [&calls, stop, &recorder, batch = std::vector<kafkaplayuser::BatchMessage>()](
             std::span<const kafka::Message> messages) mutable -> errors::Result<bool> {
    const concurrent::WaitGroupGuard counted(calls);
    // The vector belongs to the closure and keeps its capacity between calls. Without the clear,
    // earlier messages would be sent again; sharing it also means calls on one handler must not
    // overlap.
    batch.clear();
    for (const kafka::Message& m : messages) batch.push_back({m.Value, m.Timestamp});
    return kafkaplayuser::SendBatch(recorder, batch, stop);
  };
}

}  // namespace tablemates
