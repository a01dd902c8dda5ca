// What the consumer tells about its group and its client, for the admin
// listener: partitions held and partitions the topic has, failed commits,
// and the client's errors by reason. Owned by whoever runs the consumer and
// handed to it; safe to use from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/metrics/metrics.h"
#include "pkg/metrics/sources.h"

namespace kafka {

// The fixed set of reasons the client's errors are counted by: a word per
// family of codes (see ErrorReason), "fatal" for an error that ends the
// client, "other" for the rest.
inline constexpr std::array<std::string_view, 10> kErrorReasons = {
    "transport", "all_brokers_down", "resolve", "timed_out", "coordinator",
    "leader",    "auth",             "unknown_topic", "fatal", "other"};

// The fixed set of reasons a failed commit is counted by: "rebalance" when
// the group moved on meanwhile (a generation or member the coordinator no
// longer knows, a rebalance under way: normal while members come and go),
// the coordinator's, the connection's, a time-out, and "other".
inline constexpr std::array<std::string_view, 5> kCommitFailureReasons = {"rebalance", "coordinator", "transport",
                                                                          "timed_out", "other"};

class ClientStats {
 public:
  // The partitions of topic this member holds now.
  void SetAssigned(const std::string& topic, std::int32_t partitions);
  // The partitions topic has, from the cluster's metadata.
  void SetTopicPartitions(const std::string& topic, std::int32_t partitions);
  // reason is one of kCommitFailureReasons.
  void CountCommitFailure(std::string_view reason);
  // The member received an assignment.
  void CountRebalance();
  // reason is one of kErrorReasons.
  void CountError(std::string_view reason);

  // Every reason of kErrorReasons and kCommitFailureReasons, zeros
  // included; topics in name order.
  metrics::KafkaClientCounts Read() const;

  // From here until the entry goes, the Kafka client series read these
  // stats, which must outlive the entry.
  [[nodiscard]] metrics::Sources::Entry Expose(metrics::Sources& sources) const;

 private:
  std::array<std::atomic<std::uint64_t>, kErrorReasons.size()> errors_{};
  std::array<std::atomic<std::uint64_t>, kCommitFailureReasons.size()> commit_failures_{};
  std::atomic<std::uint64_t> rebalances_{0};
  mutable std::mutex mu_;  // guards the maps
  std::map<std::string, std::int32_t> assigned_;
  std::map<std::string, std::int32_t> topic_partitions_;
};

}  // namespace kafka
