#include "cmd/kafkasub/tablemates/handler.h"

#include "internal/handler/kafkaplayuser/togetherPlay.h"

namespace tablemates {

kafka::Handler MakeHandler(concurrent::WaitGroup& calls, std::stop_token stop) {
  return [&calls, stop](const kafka::Message& message) -> std::pair<bool, errors::Error> {
    const concurrent::WaitGroupGuard counted(calls);
    return kafkaplayuser::Send(message.Value, stop);
  };
}

}  // namespace tablemates
