#include "cmd/kafkasub/tablemates/handler.h"

#include "internal/handler/kafkaplayuser/togetherPlay.h"

namespace tablemates {

kafka::Handler MakeHandler(concurrent::WaitGroup& calls, std::stop_token stop, kafkaplayuser::Options options) {
  return [&calls, stop, options](const kafka::Message& message) -> std::pair<bool, errors::Error> {
    const concurrent::WaitGroupGuard counted(calls);
    return kafkaplayuser::Send(message.Value, stop, options, message.Timestamp);
  };
}

}  // namespace tablemates
