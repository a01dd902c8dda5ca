/*
 * Turns a snapshot of the counters into the list of metric families that prometheus-cpp writes out
 * at a scrape. Small helpers build an empty family and single samples; the main function fills one
 * family after another in a fixed order and moves each into the result. Nothing is kept between
 * calls and no lock is taken, so the figures come from the snapshot alone. Counts become doubles
 * on the way, which is exact up to 2^53.
 */
#include "pkg/metrics/collector.h"

#include <array>
#include <limits>
#include <utility>

namespace metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// The family starts without samples, and the callers append them. The type given here must fit the
// helper that makes those samples, because the serializer picks the member to print by the
// family's type.
MetricFamily Family(std::string name, std::string help, MetricType type) {
  MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

// Sets only the counter member, so the sample belongs in a family of type Counter; in a Gauge
// family it would print as 0.
ClientMetric Counter(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  m.counter.value = value;
  return m;
}

ClientMetric Gauge(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  m.gauge.value = value;
  return m;
}

// One sample per value of the enum, zeros included, so that every series
// exists from the first scrape on.
template <class Enum, std::size_t N>
MetricFamily CounterByName(std::string name, std::string help, const std::string& label,
                           const std::array<std::uint64_t, N>& values) {
  // Needs enumerators numbered from 0 without gaps, as the index is cast back to the enum to find
  // its label value. N comes from the array, which kCount sizes, so kCount itself gets no series.
  // Index 1 of the messages, for example, becomes result="bad_json".
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Counter);
  for (std::size_t i = 0; i < N; ++i) {
    f.metric.push_back(
        Counter(static_cast<double>(values[i]), {{label, std::string(Name(static_cast<Enum>(i)))}}));
  }
  return f;
}

}  // namespace

std::vector<MetricFamily> Families(const Snapshot& s, const std::string& version) {
  std::vector<MetricFamily> out;
  out.push_back(CounterByName<MessageResult>("tablemates_messages_total", "Play-user messages handled, by outcome.",
                                             "result", s.messages));
  MetricFamily errors = Family("tablemates_redis_errors_total", "Redis commands that did not go through, by reason.",
                               MetricType::Counter);
  // The snapshot's list starts with the two reasons seeded at zero, so this family has samples
  // even before the first failure.
  for (const auto& [reason, n] : s.redis_errors) errors.metric.push_back(Counter(static_cast<double>(n), {{"reason", reason}}));
  out.push_back(std::move(errors));

  MetricFamily up = Family("tablemates_redis_up", "1 while Redis answers, 0 during an outage.", MetricType::Gauge);
  up.metric.push_back(Gauge(s.redis_up ? 1 : 0));
  out.push_back(std::move(up));

  MetricFamily pending = Family("tablemates_redis_settings_pending",
                                "1 while the Redis settings of a reload wait for their server, the previous "
                                "client still in use.",
                                MetricType::Gauge);
  pending.metric.push_back(Gauge(s.redis_settings_pending ? 1 : 0));
  out.push_back(std::move(pending));

  MetricFamily refreshes = Family("tablemates_redis_cluster_refreshes_total",
                                  "Slot maps read from a Redis Cluster (0 for one Redis server).", MetricType::Counter);
  refreshes.metric.push_back(Counter(static_cast<double>(s.redis_cluster.refreshes)));
  out.push_back(std::move(refreshes));
  MetricFamily redirections = Family("tablemates_redis_cluster_redirections_total",
                                     "MOVED and ASK redirections of a Redis Cluster followed, by kind.",
                                     MetricType::Counter);
  // Both kinds are written even at zero, so a rate over either has a starting point.
  redirections.metric.push_back(Counter(static_cast<double>(s.redis_cluster.ask), {{"kind", "ask"}}));
  redirections.metric.push_back(Counter(static_cast<double>(s.redis_cluster.moved), {{"kind", "moved"}}));
  out.push_back(std::move(redirections));

  MetricFamily duration = Family("tablemates_redis_command_duration_seconds",
                                 "Time from sending a Redis command to its reply or failure.", MetricType::Histogram);
  ClientMetric h;
  // The snapshot counts each duration in one bucket, while the exposition format wants every
  // bucket to include the smaller ones. One command of 300us and one of 2ms are 1 at index 2 and 1
  // at index 4; they come out as 1 for le="0.0005", 1 for le="0.001" and 2 from le="0.0025" on.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kRedisDurationBounds.size(); ++i) {
    cumulative += s.redis_duration_buckets[i];
    h.histogram.bucket.push_back({cumulative, kRedisDurationBounds[i]});
  }
  // The last slot holds what exceeded the highest bound. It has no entry in kRedisDurationBounds,
  // so it is added after the loop.
  cumulative += s.redis_duration_buckets.back();
  h.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  // The count is taken from the buckets, not from a counter of its own, so it equals the +Inf
  // bucket as the format demands, even if commands finish while the snapshot is read.
  h.histogram.sample_count = cumulative;
  h.histogram.sample_sum = s.redis_duration_sum_seconds;
  duration.metric.push_back(std::move(h));
  out.push_back(std::move(duration));

  MetricFamily lag = Family("tablemates_kafka_consumer_lag",
                            "Messages behind the end of each assigned partition, from the client's statistics.",
                            MetricType::Gauge);
  // The series follow the list exactly: a partition missing from the snapshot has no sample in
  // this scrape, and an empty list leaves the family without any.
  for (const PartitionLag& p : s.consumer_lag) {
    lag.metric.push_back(
        Gauge(static_cast<double>(p.lag), {{"partition", std::to_string(p.partition)}, {"topic", p.topic}}));
  }
  out.push_back(std::move(lag));

  MetricFamily joined = Family("tablemates_kafka_group_joined",
                               "1 once the consumer has joined its group and got an assignment.", MetricType::Gauge);
  joined.metric.push_back(Gauge(s.kafka_joined ? 1 : 0));
  out.push_back(std::move(joined));

  out.push_back(CounterByName<ConfigChange>("tablemates_config_changes_total",
                                            "Configuration changes received, applied or rejected.", "result",
                                            s.config_changes));

  MetricFamily build = Family("tablemates_build_info", "The running build; always 1.", MetricType::Gauge);
  // The information is in the label; the constant value lets a query join the version onto other
  // series by multiplying.
  build.metric.push_back(Gauge(1, {{"version", version}}));
  out.push_back(std::move(build));
  return out;
}

}  // namespace metrics
