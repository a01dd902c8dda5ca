// An in-process Kafka cluster (librdkafka's mock cluster) on loopback, for
// tests, benchmarks and the local stack. Clients reach it through
// Bootstraps() like any other cluster.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

struct rd_kafka_s;
struct rd_kafka_mock_cluster_s;

namespace kafkamock {

struct TopicSpec {
  std::string name;
  int partitions = 1;
};

class MockCluster {
 public:
  // Starts a cluster of `brokers` brokers (ids 1..brokers) with the given topics.
  static errors::Result<std::unique_ptr<MockCluster>> Start(int brokers,
                                                                      const std::vector<TopicSpec>& topics = {});

  ~MockCluster();
  MockCluster(const MockCluster&) = delete;
  MockCluster& operator=(const MockCluster&) = delete;

  // The bootstrap.servers list, "127.0.0.1:port,...".
  const std::string& Bootstraps() const { return bootstraps_; }
  int Brokers() const { return brokers_; }

  errors::Error CreateTopic(const std::string& name, int partitions);
  // Drops the connections of a broker and refuses new ones (-1: all brokers),
  // or lets it accept connections again.
  errors::Error SetBrokerDown(std::int32_t broker_id = -1);
  errors::Error SetBrokerUp(std::int32_t broker_id = -1);
  // Delays every response of a broker by rtt (-1: all brokers); 0 takes the delay away.
  errors::Error SetBrokerRtt(std::chrono::milliseconds rtt, std::int32_t broker_id = -1);
  // The next count offset commits are answered with an error
  // (OFFSET_METADATA_TOO_LARGE: nothing else changes).
  void FailOffsetCommits(int count);

 private:
  struct HandleDeleter {
    void operator()(rd_kafka_s* rk) const;
  };
  struct ClusterDeleter {
    void operator()(rd_kafka_mock_cluster_s* mc) const;
  };

  MockCluster() = default;

  // Declared first so that it is destroyed last: the cluster lives on it.
  std::unique_ptr<rd_kafka_s, HandleDeleter> handle_;
  std::unique_ptr<rd_kafka_mock_cluster_s, ClusterDeleter> cluster_;
  std::string bootstraps_;
  int brokers_ = 0;
};

}  // namespace kafkamock
