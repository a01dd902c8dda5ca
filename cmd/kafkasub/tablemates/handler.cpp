#include "cmd/kafkasub/tablemates/handler.h"

#include "internal/handler/kafkaplayuser/togetherPlay.h"

namespace tablemates {

kafka::Handler MakeHandler(concurrent::WaitGroup& calls, std::stop_token stop, kafkaplayuser::Recorder& recorder) {
  return [&calls, stop, &recorder](const kafka::Message& message) -> errors::Result<bool> {
    const concurrent::WaitGroupGuard counted(calls);
    return kafkaplayuser::Send(recorder, message.Value, stop, message.Timestamp);
  };
}

}  // namespace tablemates
