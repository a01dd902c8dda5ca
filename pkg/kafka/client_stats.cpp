/*
 * Collects the counts a running consumer reports and hands them out as one metrics snapshot.
 * Partition numbers per topic sit in two maps behind one mutex, while failed commits, errors and
 * rebalances are relaxed atomics, so counting an event takes no lock. Read joins both kinds into a
 * fresh value, and Expose registers a callback that fills a snapshot through Read.
 */
#include "pkg/kafka/client_stats.h"

#include <algorithm>

namespace kafka {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::vector<metrics::TopicPartitions> List(const std::map<std::string, std::int32_t>& counts) {
  std::vector<metrics::TopicPartitions> out;
  for (const auto& [topic, n] : counts) out.push_back({topic, n});
  return out;
}

}  // namespace

void ClientStats::SetAssigned(const std::string& topic, std::int32_t partitions) {
  std::lock_guard lock(mu_);
  assigned_[topic] = partitions;
}

void ClientStats::SetTopicPartitions(const std::string& topic, std::int32_t partitions) {
  std::lock_guard lock(mu_);
  topic_partitions_[topic] = partitions;
}

void ClientStats::CountCommitFailure(std::string_view reason) {
  auto it = std::find(kCommitFailureReasons.begin(), kCommitFailureReasons.end(), reason);
  // An unlisted reason lands in the last slot, so "other" has to stay last in
  // kCommitFailureReasons; CountError looks it up by name, which leaves the order of kErrorReasons
  // free.
  if (it == kCommitFailureReasons.end()) it = kCommitFailureReasons.end() - 1;  // "other"
  commit_failures_[static_cast<std::size_t>(it - kCommitFailureReasons.begin())].fetch_add(1, kRelaxed);
}

void ClientStats::CountRebalance() { rebalances_.fetch_add(1, kRelaxed); }

void ClientStats::CountError(std::string_view reason) {
  auto it = std::find(kErrorReasons.begin(), kErrorReasons.end(), reason);
  if (it == kErrorReasons.end()) it = std::find(kErrorReasons.begin(), kErrorReasons.end(), "other");
  errors_[static_cast<std::size_t>(it - kErrorReasons.begin())].fetch_add(1, kRelaxed);
}

metrics::KafkaClientCounts ClientStats::Read() const {
  metrics::KafkaClientCounts out;
  {
    // The lock covers the maps alone. The atomics are loaded one by one after it, so a snapshot
    // may mix counts from slightly different moments.
    std::lock_guard lock(mu_);
    out.assigned = List(assigned_);
    out.topic_partitions = List(topic_partitions_);
  }
  for (std::size_t i = 0; i < kCommitFailureReasons.size(); ++i) {
    out.commit_failures.emplace_back(std::string(kCommitFailureReasons[i]), commit_failures_[i].load(kRelaxed));
  }
  out.rebalances = rebalances_.load(kRelaxed);
  for (std::size_t i = 0; i < kErrorReasons.size(); ++i) {
    out.errors.emplace_back(std::string(kErrorReasons[i]), errors_[i].load(kRelaxed));
  }
  return out;
}

metrics::Sources::Entry ClientStats::Expose(metrics::Sources& sources) const {
  return sources.Register([this](metrics::Snapshot& s) { s.kafka_client = Read(); });
}

}  // namespace kafka
