/*
 * Runs a Kafka consumer on the calling thread, from configuration to close. getKafkaConsumer turns
 * the current configuration into client settings and a subscribed GroupConsumer, and
 * StartKafkaConsumer then polls that consumer until a stop is requested. A message goes to the
 * handler first and is marked afterwards, so one that was not handled stays unmarked. Once the
 * consumer exists, errors are logged and the loop goes on.
 */
#include "pkg/kafka/consumer.h"

#include <chrono>
#include <type_traits>
#include <variant>

#include "config/config.h"
#include "logs/logs.h"
#include "pkg/kafka/group_consumer.h"
#include "pkg/kafka/settings.h"
#include "platform/textfmt/textfmt.h"

namespace kafka {
namespace {

// How long one turn of the loop waits for the client; bounds the time a
// stop request waits to be seen.
constexpr std::chrono::milliseconds kPollTimeout(100);

// How often the client reports its statistics (the lag) while counting is
// on (the admin listener is on).
constexpr char kStatisticsIntervalMs[] = "1000";

}  // namespace

errors::Result<std::unique_ptr<GroupConsumer>> getKafkaConsumer(const std::string& topic,
                                                                                        metrics::Registry* counts,
                                                                                        ClientStats* stats,
                                                                                        bool pipelined) {
  const config::KafkaConfig kafka = config::GetKafka();
  ConsumerSettings settings = DefaultConsumerSettings();
  AddSecuritySettings(settings, kafka);
  // Enabled is looked at once, here: turning the registry on later does not change the settings of
  // a consumer that already exists.
  const bool statistics = counts != nullptr && counts->Enabled();
  if (statistics) settings.values["statistics.interval.ms"] = kStatisticsIntervalMs;
  ApplyFetchKeys(settings, kafka.QueuedMinMessages, kafka.QueuedMaxMessagesKbytes, kafka.FetchWaitMaxMs, pipelined);
  auto [conf, invalid] = BuildConf(settings);
  if (invalid) {
    return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "kafka consumer config invalidate. config: %v. err: %v",
                                     settings, invalid.Text())};
  }
  auto [consumer, err] =
      GroupConsumer::Create(std::move(conf), kafka.Brokers, kafka.GroupID, topic, statistics, counts, stats);
  if (err) return {nullptr, textfmt::Errorf(err.kind(), "create kafka consumer error: %s", err.Text())};
  return {std::move(consumer), errors::Error{}};
}

errors::Error StartKafkaConsumer(std::stop_token ctx, Handler handler, std::string topic, metrics::Registry* counts,
                                 ClientStats* stats) {
  const std::string tag = config::GetKafka().GroupID;
  logs::Info(textfmt::Sprintf("[%s] starts up kafka consumer...", tag));

  // Calling an empty std::function would throw at the first message, so a missing handler is
  // turned into a creation error before any client is made.
  auto [consumer, err] = handler ? getKafkaConsumer(topic, counts, stats)
                                 : errors::Result<std::unique_ptr<GroupConsumer>>{
                                       nullptr, errors::Error(errors::Kind::kInvalid,
                                                              "create kafka consumer error: no message handler")};
  if (err) {
    logs::Error(err.Text());
    return err;
  }

  // The token is checked between events, so a stop request waits for a running handler as well as
  // for the poll.
  while (!ctx.stop_requested()) {
    GroupConsumer::Event event = consumer->Poll(kPollTimeout);
    if (auto* message = std::get_if<Message>(&event)) {
      auto [handled, handle_err] = handler(*message);
      if (handle_err) logs::Error(textfmt::Sprintf("[%v] handle error: %s", *consumer, handle_err.Text()));
      // Leaving a message unmarked does not hold back later marks. If offset 0 is refused and
      // offset 1 is marked, the group resumes at 2 and offset 0 does not come again.
      if (!handled) continue;
      if (auto mark_err = consumer->MarkOffset(*message)) {
        // The partition went away in a rebalance: the message may come again.
        if (mark_err.kind() == errors::Kind::kState) {
          logs::Debugf("[%s] kafka consumer mark offset: %s", tag, mark_err.Text());
        } else {
          logs::Error(textfmt::Sprintf("[%s] kafka consumer error: %s", tag, mark_err.Text()));
        }
      }
    } else if (auto* consumer_err = std::get_if<errors::Error>(&event)) {
      logs::Error(textfmt::Sprintf("[%s] kafka consumer error: %s", tag, consumer_err->Text()));
    } else if (auto* notification = std::get_if<Notification>(&event)) {
      logs::Info(textfmt::Sprintf("[%s] kafka consumer rebalance: %v", tag, *notification));
    }
  }

  logs::Infof("[%s] stop kafka consumer...", tag);
  // A failed close is logged but not returned: the caller gets an empty error for every stop
  // through ctx.
  if (auto close_err = consumer->Close()) logs::Errorf("[%s] stop kafka consumer error: %s", tag, close_err.Text());
  return {};
}

}  // namespace kafka
