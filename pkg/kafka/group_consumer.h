// The group consumer: one librdkafka KafkaConsumer subscribed to one topic,
// with its rebalance and event callbacks, behind one holder.
//
// Everything it reports comes out of Poll on the caller's thread, one item
// at a time: messages, consumer errors and rebalance notifications. Close()
// commits the marked offsets, leaves the group and closes the connections;
// the destructor closes a consumer that was not closed (librdkafka's own
// destructor would not).
#pragma once

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafkacpp.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "pkg/kafka/client_stats.h"
#include "pkg/kafka/lag.h"
#include "platform/handles/handle.h"
#include "pkg/kafka/message.h"
#include "pkg/metrics/metrics.h"
#include "pkg/kafka/notification.h"
#include "pkg/kafka/repeated_errors.h"
#include "platform/errors/errors.h"

namespace kafka {

class GroupConsumer {
 public:
  // Nothing (the wait ended empty), a message, a consumer error or a
  // rebalance notification.
  using Event = std::variant<std::monostate, Message, errors::Error, Notification>;

  // Creates the consumer from a validated configuration and subscribes it
  // to topic. Unreachable brokers are no error here: the client keeps
  // trying and reports each failure through Poll.
  //
  // With statistics (the configuration sets statistics.interval.ms), the
  // client's own events (statistics, errors) are served by a thread of the
  // consumer's own instead of coming in line behind prefetched messages, so
  // the lag they carry is current even while a handler waits; that thread
  // also reads the topic's partition count from the cluster's metadata.
  //
  // Joining and leaving the group, and the lag, go to counts when given;
  // the partitions held, failed commits and the client's errors to stats
  // when given. Both must outlive the consumer.
  static errors::Result<std::unique_ptr<GroupConsumer>> Create(std::unique_ptr<RdKafka::Conf> conf,
                                                                         std::vector<std::string> brokers,
                                                                         std::string group, std::string topic,
                                                                         bool statistics = false,
                                                                         metrics::Registry* counts = nullptr,
                                                                         ClientStats* stats = nullptr);

  ~GroupConsumer();
  GroupConsumer(const GroupConsumer&) = delete;
  GroupConsumer& operator=(const GroupConsumer&) = delete;

  // Waits at most timeout for the next event.
  Event Poll(std::chrono::milliseconds timeout);

  // Marks a handled message: stores the position after it for the next
  // commit. A kState error means the partition is no longer assigned, so
  // the message may come again; nothing is lost.
  errors::Error MarkOffset(const Message& message);

  // Commits the marked offsets, leaves the group, closes. Only the first
  // call does anything.
  errors::Error Close();

  const std::string& Topic() const { return topic_; }

  // "group=g topic=t member=<id> brokers=[a:9092 b:9092]"
  std::string String() const;

 private:
  class Callbacks;

  GroupConsumer(std::vector<std::string> brokers, std::string group, std::string topic, metrics::Registry* counts,
                ClientStats* stats);
  void Push(Event event);
  // An error of the client: counted, then handed to Poll; a TLS or
  // authentication error after the first of a run of failures only goes to
  // the debug log.
  void PushError(RdKafka::ErrorCode code, const std::string& text, bool fatal = false);
  void SetAssigned(std::int32_t partitions);
  // Serves the client's main queue until stop; reads the topic's metadata
  // now and then.
  void ServeEvents(std::stop_token stop);
  void SetJoined(bool joined);
  // The partitions' ends on the broker; a partition it did not answer for
  // is left out. Blocks for at most kEndsTimeoutMs.
  PartitionEnds QueryEnds(const std::vector<TopicPartition>& partitions);

  const std::vector<std::string> brokers_;
  const std::string group_;
  const std::string topic_;
  metrics::Registry* const counts_;
  ClientStats* const stats_;

  std::mutex mu_;
  std::deque<Event> pending_;
  RepeatedErrors auth_errors_;  // since the group was last joined

  // Declared before consumer_ so that the callbacks outlive it.
  std::unique_ptr<Callbacks> callbacks_;
  std::unique_ptr<RdKafka::KafkaConsumer> consumer_;
  // consumer_'s C handle, read once: each c_ptr() is a virtual call.
  rd_kafka_t* rk_ = nullptr;
  // For metadata requests; released before consumer_.
  std::unique_ptr<RdKafka::Topic> topic_handle_;
  // The subscribed topic, for storing offsets; taken at the first message,
  // released before consumer_.
  handles::Handle<rd_kafka_topic_t, rd_kafka_topic_destroy> offset_topic_;
  // Serves the client's main queue when it is not forwarded to consume();
  // stopped before consumer_ goes away.
  std::jthread events_;
  bool closed_ = false;
};

}  // namespace kafka
