// The one Kafka producer of the tests, benchmarks and tools: sends values to
// a topic and waits until the cluster has them; reads a topic's partition
// count.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace RdKafka {
class Producer;
}

namespace testsupport {

class KafkaProducer {
 public:
  static errors::Result<std::unique_ptr<KafkaProducer>> Create(const std::string& bootstraps);
  ~KafkaProducer();
  KafkaProducer(const KafkaProducer&) = delete;
  KafkaProducer& operator=(const KafkaProducer&) = delete;

  // Queues value for topic (partition -1: the client's partitioner), with a
  // key when one is given.
  errors::Error Produce(const std::string& topic, std::string_view value, std::int32_t partition = -1,
                        std::string_view key = {});
  // Queues value with a key; the partitioner spreads keys over the
  // partitions (values without keys stick to one partition per batch).
  errors::Error ProduceWithKey(const std::string& topic, std::string_view key, std::string_view value);
  // Waits until every queued value is written (or timeout).
  errors::Error Flush(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The partition count of topic as the cluster reports it.
  errors::Result<int> Partitions(const std::string& topic,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  explicit KafkaProducer(std::unique_ptr<RdKafka::Producer> producer);
  errors::Error Send(const std::string& topic, std::int32_t partition, std::string_view key, std::string_view value);
  std::unique_ptr<RdKafka::Producer> producer_;
};

}  // namespace testsupport
