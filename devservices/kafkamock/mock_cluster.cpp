#include "devservices/kafkamock/mock_cluster.h"

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include "platform/textfmt/textfmt.h"

namespace kafkamock {
namespace {

// Success becomes a default Error, which callers test as false. Only an invalid argument maps to
// kInvalid; other codes become kFailed.
errors::Error FromResp(rd_kafka_resp_err_t err, std::string_view what) {
  if (err == RD_KAFKA_RESP_ERR_NO_ERROR) return {};
  const errors::Kind kind =
      err == RD_KAFKA_RESP_ERR__INVALID_ARG ? errors::Kind::kInvalid : errors::Kind::kFailed;
  return textfmt::Errorf(kind, "%s: %s", what, rd_kafka_err2str(err));
}

}  // namespace

void MockCluster::HandleDeleter::operator()(rd_kafka_s* rk) const { rd_kafka_destroy(rk); }
void MockCluster::ClusterDeleter::operator()(rd_kafka_mock_cluster_s* mc) const {
  rd_kafka_mock_cluster_destroy(mc);
}

errors::Result<std::unique_ptr<MockCluster>> MockCluster::Start(
    int brokers, const std::vector<TopicSpec>& topics) {
  if (brokers < 1) {
    return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "mock kafka: brokers must be at least 1, got %d",
                                     brokers)};
  }
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // The bookkeeping handle talks to no cluster; keep its chatter down.
  if (rd_kafka_conf_set(conf, "log_level", "3", errstr, sizeof errstr) != RD_KAFKA_CONF_OK) {
    rd_kafka_conf_destroy(conf);
    return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "mock kafka: %s", errstr)};
  }
  // rd_kafka_new takes the conf on success only.
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr);
  if (rk == nullptr) {
    rd_kafka_conf_destroy(conf);
    return {nullptr, textfmt::Errorf(errors::Kind::kFailed, "mock kafka: %s", errstr)};
  }
  std::unique_ptr<MockCluster> mc(new MockCluster());
  mc->handle_.reset(rk);
  mc->cluster_.reset(rd_kafka_mock_cluster_new(rk, brokers));
  if (!mc->cluster_) {
    return {nullptr, errors::Error(errors::Kind::kFailed, "mock kafka: cannot create the mock cluster")};
  }
  mc->bootstraps_ = rd_kafka_mock_cluster_bootstraps(mc->cluster_.get());
  mc->brokers_ = brokers;
  for (const TopicSpec& t : topics) {
    if (auto err = mc->CreateTopic(t.name, t.partitions)) return {nullptr, err};
  }
  return {std::move(mc), errors::Error{}};
}

MockCluster::~MockCluster() = default;

errors::Error MockCluster::CreateTopic(const std::string& name, int partitions) {
  if (name.empty() || partitions < 1) {
    return textfmt::Errorf(errors::Kind::kInvalid, "mock kafka: bad topic %q with %d partitions", name,
                           partitions);
  }
  // The last argument is the replication factor: with one replica per partition, no second broker
  // can take over when its broker is down.
  return FromResp(rd_kafka_mock_topic_create(cluster_.get(), name.c_str(), partitions, 1),
                  textfmt::Sprintf("mock kafka: create topic %q", name));
}

errors::Error MockCluster::SetBrokerDown(std::int32_t broker_id) {
  return FromResp(rd_kafka_mock_broker_set_down(cluster_.get(), broker_id), "mock kafka: broker down");
}

errors::Error MockCluster::SetBrokerUp(std::int32_t broker_id) {
  return FromResp(rd_kafka_mock_broker_set_up(cluster_.get(), broker_id), "mock kafka: broker up");
}

errors::Error MockCluster::SetBrokerRtt(std::chrono::milliseconds rtt, std::int32_t broker_id) {
  return FromResp(rd_kafka_mock_broker_set_rtt(cluster_.get(), broker_id, static_cast<int>(rtt.count())),
                  "mock kafka: broker round trip");
}

void MockCluster::FailOffsetCommits(int count) {
  constexpr std::int16_t kOffsetCommit = 8;  // the request's API key
  // One array element is used up per request: with count 3 the next three commits fail and the
  // fourth is answered normally. count must not be negative, as the cast would turn it into a huge
  // size.
  const std::vector<rd_kafka_resp_err_t> errors(static_cast<std::size_t>(count),
                                                RD_KAFKA_RESP_ERR_OFFSET_METADATA_TOO_LARGE);
  rd_kafka_mock_push_request_errors_array(cluster_.get(), kOffsetCommit, errors.size(), errors.data());
}

}  // namespace kafkamock
