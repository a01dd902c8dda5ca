#include "testing/kafka/producer.h"

#include <librdkafka/rdkafkacpp.h>

#include "platform/textfmt/textfmt.h"

namespace testsupport {

errors::Result<std::unique_ptr<KafkaProducer>> KafkaProducer::Create(const std::string& bootstraps) {
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string errstr;
  if (conf->set("bootstrap.servers", bootstraps, errstr) != RdKafka::Conf::CONF_OK ||
      conf->set("linger.ms", "5", errstr) != RdKafka::Conf::CONF_OK ||
      conf->set("queue.buffering.max.messages", "1000000", errstr) != RdKafka::Conf::CONF_OK) {
    return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "producer settings: %s", errstr)};
  }
  std::unique_ptr<RdKafka::Producer> producer(RdKafka::Producer::create(conf.get(), errstr));
  if (!producer) return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "create producer: %s", errstr)};
  return {std::unique_ptr<KafkaProducer>(new KafkaProducer(std::move(producer))), errors::Error{}};
}

KafkaProducer::KafkaProducer(std::unique_ptr<RdKafka::Producer> producer) : producer_(std::move(producer)) {}

KafkaProducer::~KafkaProducer() {
  // Gives messages still queued up to five seconds to leave; the outcome is dropped, so call Flush
  // first where it matters.
  if (producer_) producer_->flush(5000);
}

errors::Error KafkaProducer::Produce(const std::string& topic, std::string_view value, std::int32_t partition,
                                     std::string_view key) {
  return Send(topic, partition, key, value);
}

errors::Error KafkaProducer::ProduceWithKey(const std::string& topic, std::string_view key, std::string_view value) {
  return Send(topic, -1, key, value);
}

errors::Error KafkaProducer::Send(const std::string& topic, std::int32_t partition, std::string_view key,
                                  std::string_view value) {
  for (;;) {
    // RK_MSG_COPY makes the client copy the payload during the call, so the caller's view may end
    // afterwards and the const_cast leads to no write. An empty key is passed as null, meaning a
    // message without a key.
    const RdKafka::ErrorCode code = producer_->produce(
        topic, partition < 0 ? RdKafka::Topic::PARTITION_UA : partition, RdKafka::Producer::RK_MSG_COPY,
        const_cast<char*>(value.data()), value.size(), key.empty() ? nullptr : key.data(), key.size(), 0, nullptr);
    if (code == RdKafka::ERR_NO_ERROR) {
      // Serves waiting client events without blocking.
      producer_->poll(0);
      return {};
    }
    if (code == RdKafka::ERR__QUEUE_FULL) {
      // A full queue is not an error here: up to 100 ms of polling lets it drain, then the same
      // message is tried again.
      producer_->poll(100);
      continue;
    }
    return textfmt::Errorf(errors::Kind::kFailed, "produce to %s: %s", topic, RdKafka::err2str(code));
  }
}

errors::Error KafkaProducer::Flush(std::chrono::milliseconds timeout) {
  const RdKafka::ErrorCode code = producer_->flush(static_cast<int>(timeout.count()));
  if (code != RdKafka::ERR_NO_ERROR) {
    return textfmt::Errorf(errors::Kind::kTimeout, "flush: %s", RdKafka::err2str(code));
  }
  return {};
}

errors::Result<int> KafkaProducer::Partitions(const std::string& topic,
                                                                      std::chrono::milliseconds timeout) {
  std::string errstr;
  std::unique_ptr<RdKafka::Topic> handle(RdKafka::Topic::create(producer_.get(), topic, nullptr, errstr));
  if (!handle) return {0, textfmt::Errorf(errors::Kind::kInvalid, "topic %s: %s", topic, errstr)};
  RdKafka::Metadata* raw = nullptr;
  const RdKafka::ErrorCode code = producer_->metadata(false, handle.get(), &raw, static_cast<int>(timeout.count()));
  const std::unique_ptr<RdKafka::Metadata> metadata(raw);
  if (code != RdKafka::ERR_NO_ERROR) {
    return {0, textfmt::Errorf(errors::Kind::kUnavailable, "metadata of %s: %s", topic, RdKafka::err2str(code))};
  }
  for (const RdKafka::TopicMetadata* t : *metadata->topics()) {
    if (t->topic() != topic) continue;
    if (t->err() != RdKafka::ERR_NO_ERROR) {
      return {0, textfmt::Errorf(errors::Kind::kNotFound, "topic %s: %s", topic, RdKafka::err2str(t->err()))};
    }
    return {static_cast<int>(t->partitions()->size()), errors::Error{}};
  }
  return {0, textfmt::Errorf(errors::Kind::kNotFound, "topic %s: not in the metadata", topic)};
}

}  // namespace testsupport
