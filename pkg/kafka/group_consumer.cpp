#include "pkg/kafka/group_consumer.h"

#include <librdkafka/rdkafka.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "logs/logs.h"
#include "pkg/kafka/error_kind.h"
#include "pkg/kafka/lag.h"
#include "platform/handles/handle.h"
#include "platform/textfmt/textfmt.h"

namespace kafka {
namespace {

PartitionsByTopic ByTopic(const std::vector<RdKafka::TopicPartition*>& partitions) {
  PartitionsByTopic out;
  for (const RdKafka::TopicPartition* tp : partitions) out[tp->topic()].push_back(tp->partition());
  for (auto& [topic, parts] : out) std::sort(parts.begin(), parts.end());
  return out;
}

// A reference to one of the client's queues, dropped with the holder.
using QueueHandle = handles::Handle<rd_kafka_queue_t, rd_kafka_queue_destroy>;
using PartitionListHandle = handles::Handle<rd_kafka_topic_partition_list_t, rd_kafka_topic_partition_list_destroy>;
using MessageHandle = handles::Handle<rd_kafka_message_t, rd_kafka_message_destroy>;

// How often the events thread asks for the topic's metadata once it knows
// the partition count, and how long one request may take.
constexpr auto kMetadataEvery = std::chrono::seconds(10);
constexpr int kMetadataTimeoutMs = 2000;
// How long the events thread waits for the partitions' ends, once per
// statistics interval.
constexpr int kEndsTimeoutMs = 1000;

std::string Bytes(const void* data, std::size_t len) {
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), len);
}

}  // namespace

// Turns librdkafka's callbacks into events. The rebalance callback and the
// error events run inside consume() or close(), on the polling thread; log
// events may come from the client's own threads and go straight to the log.
class GroupConsumer::Callbacks : public RdKafka::RebalanceCb, public RdKafka::EventCb, public RdKafka::OffsetCommitCb {
 public:
  explicit Callbacks(GroupConsumer* owner) : owner_(owner) {}

  void rebalance_cb(RdKafka::KafkaConsumer* consumer, RdKafka::ErrorCode err,
                    std::vector<RdKafka::TopicPartition*>& partitions) override {
    if (err == RdKafka::ERR__ASSIGN_PARTITIONS) {
      const PartitionsByTopic got = ByTopic(partitions);
      if (const RdKafka::ErrorCode aerr = consumer->assign(partitions); aerr != RdKafka::ERR_NO_ERROR) {
        consumer->unassign();
        owner_->SetAssigned(0);
        Notification n{NotificationType::kRebalanceError, {}, before_, {}, RdKafka::err2str(aerr)};
        before_.clear();
        owner_->SetJoined(false);
        owner_->Push(std::move(n));
        return;
      }
      owner_->Push(Notification{NotificationType::kRebalanceOK, Minus(got, before_), Minus(before_, got), got, {}});
      if (owner_->stats_ != nullptr) owner_->stats_->CountRebalance();
      const auto mine = got.find(owner_->topic_);
      owner_->SetAssigned(mine == got.end() ? 0 : static_cast<std::int32_t>(mine->second.size()));
      held_ = got;
      owner_->SetJoined(true);
      return;
    }
    // Eager protocol: every rebalance revokes everything first. A member
    // still in the group stays ready through it; one whose session ended
    // is out until it joins again.
    const bool lost = consumer->assignment_lost();
    consumer->unassign();
    owner_->SetAssigned(0);
    if (err == RdKafka::ERR__REVOKE_PARTITIONS) {
      if (lost) owner_->SetJoined(false);
      before_ = std::move(held_);
      held_.clear();
      owner_->Push(Notification{NotificationType::kRebalanceStart, {}, {}, before_, {}});
      return;
    }
    Notification n{NotificationType::kRebalanceError, {}, held_, {}, RdKafka::err2str(err)};
    held_.clear();
    before_.clear();
    owner_->SetJoined(false);
    owner_->Push(std::move(n));
  }

  // Nothing to commit (ERR__NO_OFFSET) is no failure.
  void offset_commit_cb(RdKafka::ErrorCode err, std::vector<RdKafka::TopicPartition*>&) override {
    if (err != RdKafka::ERR_NO_ERROR && err != RdKafka::ERR__NO_OFFSET && owner_->stats_ != nullptr) {
      owner_->stats_->CountCommitFailure(CommitFailureReason(err));
    }
  }

  void event_cb(RdKafka::Event& event) override {
    switch (event.type()) {
      case RdKafka::Event::EVENT_ERROR: {
        std::string text = event.str().empty() ? RdKafka::err2str(event.err()) : event.str();
        if (event.fatal()) text = "fatal: " + text;
        owner_->PushError(event.err(), text, event.fatal());
        break;
      }
      case RdKafka::Event::EVENT_STATS:
        if (owner_->counts_ != nullptr) {
          const std::string& doc = event.str();
          owner_->counts_->SetConsumerLag(LagFromStatistics(doc, owner_->QueryEnds(AssignedInStatistics(doc))));
        }
        break;
      case RdKafka::Event::EVENT_LOG:
        logs::Debugf("[%s] kafka client %s: %s", owner_->group_, event.fac(), event.str());
        break;
      default:
        break;
    }
  }

 private:
  GroupConsumer* owner_;
  PartitionsByTopic held_;    // assigned now
  PartitionsByTopic before_;  // held when the running rebalance began
};

GroupConsumer::GroupConsumer(std::vector<std::string> brokers, std::string group, std::string topic,
                             metrics::Registry* counts, ClientStats* stats)
    : brokers_(std::move(brokers)), group_(std::move(group)), topic_(std::move(topic)), counts_(counts),
      stats_(stats) {}

errors::Result<std::unique_ptr<GroupConsumer>> GroupConsumer::Create(std::unique_ptr<RdKafka::Conf> conf,
                                                                               std::vector<std::string> brokers,
                                                                               std::string group, std::string topic,
                                                                               bool statistics,
                                                                               metrics::Registry* counts,
                                                                               ClientStats* stats) {
  const bool no_brokers =
      std::all_of(brokers.begin(), brokers.end(), [](const std::string& b) { return b.empty(); });
  if (no_brokers) return {nullptr, errors::Error(errors::Kind::kInvalid, "no kafka brokers configured")};
  if (group.empty()) return {nullptr, errors::Error(errors::Kind::kInvalid, "no consumer group configured")};
  if (topic.empty()) return {nullptr, errors::Error(errors::Kind::kInvalid, "no topic given")};

  std::string bootstrap;
  for (const std::string& b : brokers) {
    if (b.empty()) continue;
    if (!bootstrap.empty()) bootstrap += ',';
    bootstrap += b;
  }

  std::unique_ptr<GroupConsumer> gc(
      new GroupConsumer(std::move(brokers), std::move(group), std::move(topic), counts, stats));
  gc->callbacks_ = std::make_unique<Callbacks>(gc.get());
  std::string errstr;
  if (conf->set("bootstrap.servers", bootstrap, errstr) != RdKafka::Conf::CONF_OK ||
      conf->set("group.id", gc->group_, errstr) != RdKafka::Conf::CONF_OK ||
      conf->set("rebalance_cb", static_cast<RdKafka::RebalanceCb*>(gc->callbacks_.get()), errstr) !=
          RdKafka::Conf::CONF_OK ||
      conf->set("event_cb", static_cast<RdKafka::EventCb*>(gc->callbacks_.get()), errstr) !=
          RdKafka::Conf::CONF_OK ||
      conf->set("offset_commit_cb", static_cast<RdKafka::OffsetCommitCb*>(gc->callbacks_.get()), errstr) !=
          RdKafka::Conf::CONF_OK) {
    return {nullptr, errors::Error(errors::Kind::kInvalid, errstr)};
  }
  // create() copies the configuration; conf stays ours.
  gc->consumer_.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
  if (!gc->consumer_) return {nullptr, errors::Error(errors::Kind::kInvalid, errstr)};
  gc->rk_ = gc->consumer_->c_ptr();
  if (auto err = FromCode(gc->consumer_->subscribe({gc->topic_}))) return {nullptr, err};
  gc->SetAssigned(0);
  if (statistics) {
    gc->topic_handle_.reset(RdKafka::Topic::create(gc->consumer_.get(), gc->topic_, nullptr, errstr));
    // KafkaConsumer::create forwards the main queue to the consumer queue;
    // undo that and serve it here.
    const QueueHandle main_queue(rd_kafka_queue_get_main(gc->rk_));
    rd_kafka_queue_forward(main_queue.get(), nullptr);
    gc->events_ = std::jthread([owner = gc.get()](std::stop_token stop) { owner->ServeEvents(stop); });
  }
  return {std::move(gc), errors::Error{}};
}

// The runner closes explicitly and logs what Close reports; here the error
// has nobody left to act on it.
GroupConsumer::~GroupConsumer() { (void)Close(); }

void GroupConsumer::ServeEvents(std::stop_token stop) {
  std::optional<std::chrono::steady_clock::time_point> known;  // when the count was last read
  while (!stop.stop_requested()) {
    consumer_->poll(100);
    if (stats_ == nullptr || !topic_handle_) continue;
    const auto now = std::chrono::steady_clock::now();
    if (known && now - *known < kMetadataEvery) continue;
    RdKafka::Metadata* raw = nullptr;
    const RdKafka::ErrorCode err = consumer_->metadata(false, topic_handle_.get(), &raw, kMetadataTimeoutMs);
    const std::unique_ptr<RdKafka::Metadata> metadata(raw);
    if (err != RdKafka::ERR_NO_ERROR || !metadata) continue;  // tried again at the next turn
    for (const RdKafka::TopicMetadata* t : *metadata->topics()) {
      if (t->topic() != topic_) continue;
      if (t->err() == RdKafka::ERR_NO_ERROR) {
        stats_->SetTopicPartitions(topic_, static_cast<std::int32_t>(t->partitions()->size()));
        known = now;
      } else if (t->err() == RdKafka::ERR_UNKNOWN_TOPIC_OR_PART) {
        stats_->SetTopicPartitions(topic_, 0);
        known = now;
      }
    }
  }
}

PartitionEnds GroupConsumer::QueryEnds(const std::vector<TopicPartition>& partitions) {
  PartitionEnds ends;
  if (partitions.empty()) return ends;
  const PartitionListHandle list(rd_kafka_topic_partition_list_new(static_cast<int>(partitions.size())));
  for (const auto& [topic, partition] : partitions) {
    // The time to look up, as offsets_for_times takes it: the end.
    rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), partition)->offset = RD_KAFKA_OFFSET_END;
  }
  // One request per leader; the end is the last stable offset under read_committed.
  if (rd_kafka_offsets_for_times(rk_, list.get(), kEndsTimeoutMs) != RD_KAFKA_RESP_ERR_NO_ERROR) return ends;
  for (int i = 0; i < list->cnt; ++i) {
    const rd_kafka_topic_partition_t& tp = list->elems[i];
    if (tp.err == RD_KAFKA_RESP_ERR_NO_ERROR && tp.offset >= 0) ends[{tp.topic, tp.partition}] = tp.offset;
  }
  return ends;
}

void GroupConsumer::PushError(RdKafka::ErrorCode code, const std::string& text, bool fatal) {
  const std::string_view reason = ErrorReason(code, fatal);
  if (stats_ != nullptr) stats_->CountError(reason);
  // Only a handshake or a login refused: an authorization refusal (which a
  // plaintext broker can give too) is logged as before.
  if (code == RdKafka::ERR__SSL || code == RdKafka::ERR__AUTHENTICATION ||
      code == RdKafka::ERR_SASL_AUTHENTICATION_FAILED) {
    bool told = false;
    {
      std::lock_guard lock(mu_);
      told = !auth_errors_.Tell(reason);
    }
    if (told) {
      logs::Debugf("[%s] kafka consumer error again: %s", group_, text);
      return;
    }
  }
  Push(FromCode(code, text));
}

void GroupConsumer::SetAssigned(std::int32_t partitions) {
  if (stats_ != nullptr) stats_->SetAssigned(topic_, partitions);
}

void GroupConsumer::SetJoined(bool joined) {
  if (joined) {
    std::lock_guard lock(mu_);
    auth_errors_.Worked();
  }
  if (counts_ != nullptr) counts_->SetKafkaJoined(joined);
}

void GroupConsumer::Push(Event event) {
  std::lock_guard lock(mu_);
  pending_.push_back(std::move(event));
}

GroupConsumer::Event GroupConsumer::Poll(std::chrono::milliseconds timeout) {
  auto take = [this]() -> Event {
    std::lock_guard lock(mu_);
    if (pending_.empty()) return std::monostate{};
    Event e = std::move(pending_.front());
    pending_.pop_front();
    return e;
  };
  if (Event e = take(); !std::holds_alternative<std::monostate>(e)) return e;
  if (closed_) return std::monostate{};

  // The C call: the C++ one wraps every message in an object of its own.
  const MessageHandle m(rd_kafka_consumer_poll(rk_, static_cast<int>(timeout.count())));
  if (!m) return take();
  switch (const auto code = static_cast<RdKafka::ErrorCode>(m->err)) {
    case RdKafka::ERR_NO_ERROR: {
      rd_kafka_timestamp_type_t type = RD_KAFKA_TIMESTAMP_NOT_AVAILABLE;
      const std::int64_t ts = rd_kafka_message_timestamp(m.get(), &type);
      Message message{rd_kafka_topic_name(m->rkt), m->partition, m->offset, Bytes(m->key, m->key_len),
                      Bytes(m->payload, m->len), type == RD_KAFKA_TIMESTAMP_NOT_AVAILABLE ? 0 : ts};
      {
        // Events the callbacks queued during the poll come first.
        std::lock_guard lock(mu_);
        if (pending_.empty()) return message;
      }
      Push(std::move(message));
      break;
    }
    case RdKafka::ERR__TIMED_OUT:
    case RdKafka::ERR__PARTITION_EOF:
      break;
    default: {
      const char* text = rd_kafka_message_errstr(m.get());
      PushError(code, text != nullptr ? text : "");
      break;
    }
  }
  return take();
}

errors::Error GroupConsumer::MarkOffset(const Message& message) {
  if (closed_) return errors::Error(errors::Kind::kClosed, "kafka consumer is closed");
  if (message.Topic == topic_) {
    // One partition of the subscribed topic: stored through a handle of the
    // topic, without a list to build and the topic to look up by name.
    if (!offset_topic_) offset_topic_.reset(rd_kafka_topic_new(rk_, topic_.c_str(), nullptr));
    if (offset_topic_) {
      return FromCode(static_cast<RdKafka::ErrorCode>(
          rd_kafka_offset_store(offset_topic_.get(), message.Partition, message.Offset)));
    }
  }
  // The C call: the C++ one copies the list both ways for every message.
  const PartitionListHandle list(rd_kafka_topic_partition_list_new(1));
  rd_kafka_topic_partition_t* tp =
      rd_kafka_topic_partition_list_add(list.get(), message.Topic.c_str(), message.Partition);
  tp->offset = message.Offset + 1;
  if (auto err = FromCode(static_cast<RdKafka::ErrorCode>(rd_kafka_offsets_store(rk_, list.get())))) {
    return err;
  }
  return FromCode(static_cast<RdKafka::ErrorCode>(tp->err));
}

errors::Error GroupConsumer::Close() {
  if (closed_ || !consumer_) return {};
  closed_ = true;
  SetJoined(false);
  SetAssigned(0);
  errors::Error err = FromCode(consumer_->close());
  if (events_.joinable()) {
    events_.request_stop();
    events_.join();
  }
  topic_handle_.reset();
  offset_topic_.reset();
  if (counts_ != nullptr) counts_->SetConsumerLag({});
  return err;
}

std::string GroupConsumer::String() const {
  std::string member = consumer_ ? consumer_->memberid() : std::string();
  return textfmt::Sprintf("group=%s topic=%s member=%s brokers=%v", group_, topic_, member, brokers_);
}

}  // namespace kafka
