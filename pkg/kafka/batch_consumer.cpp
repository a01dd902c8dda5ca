/*
 * Gathers Kafka messages into batches, passes each batch to a handler and marks its offsets once
 * the handler says it is handled. One loop does all of this on the calling thread: poll, gather,
 * handle, mark, then report the event that ended the gathering. It runs until a stop is requested,
 * then closes the consumer.
 */
#include "pkg/kafka/batch_consumer.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "logs/logs.h"
#include "pkg/kafka/consumer.h"
#include "pkg/kafka/group_consumer.h"
#include "platform/textfmt/textfmt.h"

namespace kafka {
namespace {

// As the runner's: how long one turn waits for the first message.
constexpr std::chrono::milliseconds kPollTimeout(100);

// An event that is neither an error nor a notification, such as an empty poll, is passed over in
// silence.
void Report(const GroupConsumer::Event& event, const std::string& tag) {
  if (auto* consumer_err = std::get_if<errors::Error>(&event)) {
    logs::Error(textfmt::Sprintf("[%s] kafka consumer error: %s", tag, consumer_err->Text()));
  } else if (auto* notification = std::get_if<Notification>(&event)) {
    logs::Info(textfmt::Sprintf("[%s] kafka consumer rebalance: %v", tag, *notification));
  }
}

void Mark(GroupConsumer& consumer, const Message& message, const std::string& tag) {
  if (auto mark_err = consumer.MarkOffset(message)) {
    // The partition went away in a rebalance: the message may come again.
    if (mark_err.kind() == errors::Kind::kState) {
      logs::Debugf("[%s] kafka consumer mark offset: %s", tag, mark_err.Text());
    } else {
      logs::Error(textfmt::Sprintf("[%s] kafka consumer error: %s", tag, mark_err.Text()));
    }
  }
}

}  // namespace

// Blocks until ctx is stopped. Only a failed start returns an error; later errors, even from
// Close, are logged and the result is empty.
errors::Error StartKafkaBatchConsumer(std::stop_token ctx, BatchHandler handler, std::size_t max_messages,
                                      std::string topic, metrics::Registry* counts, ClientStats* stats) {
  const std::string tag = config::GetKafka().GroupID;
  logs::Info(textfmt::Sprintf("[%s] starts up kafka consumer...", tag));

  auto [consumer, err] = handler ? getKafkaConsumer(topic, counts, stats, true)
                                 : errors::Result<std::unique_ptr<GroupConsumer>>{
                                       nullptr, errors::Error(errors::Kind::kInvalid,
                                                              "create kafka consumer error: no message handler")};
  if (err) {
    logs::Error(err.Text());
    return err;
  }

  // With 0 the size test below would never match after a push, and a batch could grow without
  // bound.
  max_messages = std::max<std::size_t>(max_messages, 1);
  std::vector<Message> batch;
  batch.reserve(max_messages);
  // The stop is checked between turns only, so a gathered batch is still handled.
  while (!ctx.stop_requested()) {
    batch.clear();
    GroupConsumer::Event after = consumer->Poll(kPollTimeout);
    while (auto* message = std::get_if<Message>(&after)) {
      batch.push_back(std::move(*message));
      after = std::monostate{};
      if (batch.size() == max_messages) break;
      // No wait here: a partial batch goes out as soon as no message is ready. With a maximum of 3
      // and two ready, the handler gets 2.
      after = consumer->Poll(std::chrono::milliseconds(0));
    }
    if (!batch.empty()) {
      auto [handled, handle_err] = handler(batch);
      if (handle_err) logs::Error(textfmt::Sprintf("[%v] handle error: %s", *consumer, handle_err.Text()));
      // The flag alone decides the marking: a batch can be handled and still carry an error, which
      // is logged.
      if (handled) {
        for (const Message& message : batch) Mark(*consumer, message, tag);
      }
    }
    // Comes after the batch, so messages gathered before a rebalance or an error are handled
    // first. After a full batch there is nothing to report.
    Report(after, tag);
  }

  logs::Infof("[%s] stop kafka consumer...", tag);
  if (auto close_err = consumer->Close()) logs::Errorf("[%s] stop kafka consumer error: %s", tag, close_err.Text());
  return {};
}

}  // namespace kafka
