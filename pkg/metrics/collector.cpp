/*
 * Turns one snapshot of the worker's counts, the process figures and the build labels into the
 * list of metric families that a scrape returns. Families builds the list from top to bottom:
 * small helpers make a family or a sample, and the Add helpers append whole groups for the parts
 * that may be absent. A part that is absent yields no family, while a count of zero yields a
 * sample of 0, so the two stay apart for whoever reads the series. Nothing here keeps state or
 * changes its input, so calls from several threads do not disturb each other.
 */
#include "pkg/metrics/collector.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Starts a family without samples. The type must agree with the helper that makes its samples,
// since the exposition prints the field that belongs to the type: a Gauge sample in a Counter
// family would show as 0.
MetricFamily Family(std::string name, std::string help, MetricType type) {
  MetricFamily f;
  f.name = std::move(name);
  f.help = std::move(help);
  f.type = type;
  return f;
}

// Fills the counter field alone, so its sample belongs in a family of type Counter. The value is a
// double: counts are exact up to 2^53.
ClientMetric Counter(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  m.counter.value = value;
  return m;
}

// Fills the gauge field alone, for families of type Gauge.
ClientMetric Gauge(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  m.gauge.value = value;
  return m;
}

// Buckets counted apart (one more than bounds, for +Inf) as prometheus-cpp's
// cumulative histogram.
template <std::size_t N>
ClientMetric Histogram(const std::array<double, N>& bounds, const std::array<std::uint64_t, N + 1>& buckets,
                       double sum, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric h;
  h.label = std::move(labels);
  // Each bucket sent must hold all observations up to its bound. Bounds {0.1, 0.5} with buckets
  // {2, 0, 1} give 2 up to 0.1, 2 up to 0.5 and 3 up to +Inf.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < N; ++i) {
    cumulative += buckets[i];
    h.histogram.bucket.push_back({cumulative, bounds[i]});
  }
  // The last bucket has no bound in the array, so it is added after the loop.
  cumulative += buckets[N];
  h.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  // Taken from the buckets rather than from a counter of its own, so the count equals the +Inf
  // bucket even when observations arrive during the read.
  h.histogram.sample_count = cumulative;
  h.histogram.sample_sum = sum;
  return h;
}

// One sample per value of the enum, zeros included, so that every series
// exists from the first scrape on.
template <class Enum, std::size_t N>
MetricFamily CounterByName(std::string name, std::string help, const std::string& label,
                           const std::array<std::uint64_t, N>& values) {
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Counter);
  // The index is cast back to the enum, so its values must run from 0 without gaps. N is the
  // enum's kCount, which therefore gets no sample itself. For MessageResult, index 1 becomes the
  // label value "bad_json".
  for (std::size_t i = 0; i < N; ++i) {
    f.metric.push_back(
        Counter(static_cast<double>(values[i]), {{label, std::string(Name(static_cast<Enum>(i)))}}));
  }
  return f;
}

// For a gauge with a single sample and no labels.
MetricFamily OneGauge(std::string name, std::string help, double value) {
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Gauge);
  f.metric.push_back(Gauge(value));
  return f;
}

// The series of the official clients, each left out when /proc did not tell.
void AddProcess(std::vector<MetricFamily>& out, const ProcessStats& p) {
  // Tests whether the figure is there, not whether it is zero: a CPU time of 0 is still exported.
  if (p.cpu_seconds) {
    // CPU time only grows, so it is a counter and cannot go through OneGauge as the figures below
    // do.
    MetricFamily cpu = Family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                              MetricType::Counter);
    cpu.metric.push_back(Counter(*p.cpu_seconds));
    out.push_back(std::move(cpu));
  }
  if (p.open_fds) out.push_back(OneGauge("process_open_fds", "Number of open file descriptors.", *p.open_fds));
  if (p.max_fds) {
    out.push_back(OneGauge("process_max_fds", "Maximum number of open file descriptors.", *p.max_fds));
  }
  if (p.resident_bytes) {
    out.push_back(OneGauge("process_resident_memory_bytes", "Resident memory size in bytes.", *p.resident_bytes));
  }
  if (p.virtual_bytes) {
    out.push_back(OneGauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", *p.virtual_bytes));
  }
  if (p.start_time_seconds) {
    out.push_back(OneGauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                           *p.start_time_seconds));
  }
}

MetricFamily ByTopic(std::string name, std::string help, const std::vector<TopicPartitions>& counts) {
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Gauge);
  // An empty list leaves the family without samples. Each topic should occur once in the list, or
  // two samples would carry the same labels.
  for (const TopicPartitions& t : counts) f.metric.push_back(Gauge(t.partitions, {{"topic", t.topic}}));
  return f;
}

// Appends the series that exist only while a Kafka client reports its counts; the lag and the
// joined flag come from the registry and are added by Families itself.
void AddKafkaClient(std::vector<MetricFamily>& out, const KafkaClientCounts& k) {
  out.push_back(ByTopic("tablemates_kafka_partitions_assigned", "Partitions of the topic this member holds.",
                        k.assigned));
  out.push_back(ByTopic("tablemates_kafka_topic_partitions",
                        "Partitions the topic has, from the cluster's metadata.", k.topic_partitions));
  MetricFamily commits = Family("tablemates_kafka_commit_failures_total",
                                "Offset commits that failed, by reason (rebalance: the group moved on meanwhile).",
                                MetricType::Counter);
  // The list brings its reasons with it, those at 0 included, so no reason is named here.
  for (const auto& [reason, n] : k.commit_failures) {
    commits.metric.push_back(Counter(static_cast<double>(n), {{"reason", reason}}));
  }
  out.push_back(std::move(commits));
  MetricFamily rebalances = Family("tablemates_kafka_rebalances_total",
                                   "Rebalances of the group this member took part in: assignments it received.",
                                   MetricType::Counter);
  rebalances.metric.push_back(Counter(static_cast<double>(k.rebalances)));
  out.push_back(std::move(rebalances));
  MetricFamily errors = Family("tablemates_kafka_errors_total", "Errors the Kafka client reported, by reason.",
                               MetricType::Counter);
  for (const auto& [reason, n] : k.errors) errors.metric.push_back(Counter(static_cast<double>(n), {{"reason", reason}}));
  out.push_back(std::move(errors));
}

// The two series are apart because they answer different questions: after a success followed by a
// failure the first is 0 while the second still tells when things last worked.
void AddConfigService(std::vector<MetricFamily>& out, bool last_ok, const std::optional<double>& last_success) {
  out.push_back(OneGauge("tablemates_config_last_request_success",
                         "1 when the latest request to the configuration service worked, else 0.",
                         last_ok ? 1 : 0));
  // Before the first success the series is left out; a 0 would read as a success in 1970.
  if (last_success) {
    out.push_back(OneGauge("tablemates_config_last_success_timestamp_seconds",
                           "When the latest poll of the configuration service that worked ended, since unix "
                           "epoch in seconds.",
                           *last_success));
  }
}

}  // namespace

// The names, label names and types below are what dashboards and alerts refer to, so changing one
// breaks them without any error here.
std::vector<MetricFamily> Families(const Snapshot& s, const ProcessStats& process, const Build& build) {
  std::vector<MetricFamily> out;
  out.push_back(CounterByName<MessageResult>("tablemates_messages_total", "Play-user messages handled, by outcome.",
                                             "result", s.messages));
  MetricFamily errors = Family("tablemates_redis_errors_total", "Redis commands that did not go through, by reason.",
                               MetricType::Counter);
  // The registry has already folded the reasons and limited their number, which keeps the number
  // of series bounded.
  for (const auto& [reason, n] : s.redis_errors) errors.metric.push_back(Counter(static_cast<double>(n), {{"reason", reason}}));
  out.push_back(std::move(errors));

  MetricFamily up = Family("tablemates_redis_up", "1 while Redis answers, 0 during an outage.", MetricType::Gauge);
  // Before any source has written, the snapshot says false, so the sample is 0 rather than
  // missing.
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
  // Exported without a condition, so the series exists at 0 also where no cluster is used.
  refreshes.metric.push_back(Counter(static_cast<double>(s.redis_cluster_refreshes)));
  out.push_back(std::move(refreshes));
  MetricFamily redirections = Family("tablemates_redis_cluster_redirections_total",
                                     "MOVED and ASK redirections of a Redis Cluster followed, by kind.",
                                     MetricType::Counter);
  // Two fields of the snapshot become two samples of one family, told apart by kind, so that their
  // sum is the number of redirections.
  redirections.metric.push_back(Counter(static_cast<double>(s.redis_cluster_ask), {{"kind", "ask"}}));
  redirections.metric.push_back(Counter(static_cast<double>(s.redis_cluster_moved), {{"kind", "moved"}}));
  out.push_back(std::move(redirections));

  MetricFamily duration = Family("tablemates_redis_command_duration_seconds",
                                 "Time from sending a Redis command to its reply (answered) or to a failure "
                                 "that is waited out (failed).",
                                 MetricType::Histogram);
  // One histogram per result over the same bounds, so slow failures do not blur the times of
  // answered commands. The template ties the sizes together: 18 bounds need 19 buckets, or the
  // call does not compile.
  for (std::size_t r = 0; r < kRedisResults; ++r) {
    duration.metric.push_back(Histogram(kRedisDurationBounds, s.redis_duration_buckets[r],
                                        s.redis_duration_sum_seconds[r],
                                        {{"result", std::string(Name(static_cast<RedisResult>(r)))}}));
  }
  out.push_back(std::move(duration));
  MetricFamily age = Family("tablemates_message_age_seconds",
                            "Age of a message when it was recorded: now minus the Kafka message's timestamp.",
                            MetricType::Histogram);
  // The sum is already in seconds, the unit of the bounds; Registry::Read converts it from
  // nanoseconds.
  age.metric.push_back(Histogram(kMessageAgeBounds, s.message_age_buckets, s.message_age_sum_seconds));
  out.push_back(std::move(age));

  if (s.pipeline) {
    MetricFamily batches = Family("tablemates_recorder_batch_messages",
                                  "Messages in each batch the pipelined recorder sent.", MetricType::Histogram);
    // The sum is the number of messages and the count is the number of batches, so sum over count
    // is the mean batch. Batches of 3 and 5 messages fall into the buckets for 4 and 8, with sum 8
    // and count 2.
    batches.metric.push_back(Histogram(kBatchMessagesBounds, s.pipeline->batch_buckets,
                                       static_cast<double>(s.pipeline->batch_messages)));
    out.push_back(std::move(batches));
    MetricFamily trips = Family("tablemates_redis_round_trips_total",
                                "Round trips to Redis of the pipelined recorder: many commands sent, then their "
                                "replies read.",
                                MetricType::Counter);
    trips.metric.push_back(Counter(static_cast<double>(s.pipeline->round_trips)));
    out.push_back(std::move(trips));
  }

  MetricFamily lag = Family("tablemates_kafka_consumer_lag",
                            "Messages behind the end of each assigned partition, from the client's statistics.",
                            MetricType::Gauge);
  // One sample per assigned partition. The registry's list is replaced as a whole, so a partition
  // that was taken away has no sample at the next scrape instead of a stale one.
  for (const PartitionLag& p : s.consumer_lag) {
    lag.metric.push_back(
        Gauge(static_cast<double>(p.lag), {{"partition", std::to_string(p.partition)}, {"topic", p.topic}}));
  }
  out.push_back(std::move(lag));

  MetricFamily joined = Family("tablemates_kafka_group_joined",
                               "1 once the consumer has joined its group and got an assignment.", MetricType::Gauge);
  joined.metric.push_back(Gauge(s.kafka_joined ? 1 : 0));
  out.push_back(std::move(joined));

  // Without the client's counts its families are missing altogether, not exported as zeros.
  if (s.kafka_client) AddKafkaClient(out, *s.kafka_client);

  out.push_back(CounterByName<ConfigChange>("tablemates_config_changes_total",
                                            "Configuration changes received, applied or rejected.", "result",
                                            s.config_changes));
  // Tests presence, not the value: an optional that holds false still enters and exports 0.
  if (s.config_last_request_ok) AddConfigService(out, *s.config_last_request_ok, s.config_last_success_seconds);

  MetricFamily info = Family("tablemates_build_info", "The running build; always 1.", MetricType::Gauge);
  // The facts are in the labels; the constant 1 lets a query multiply another series by it to
  // attach them.
  info.metric.push_back(Gauge(1, {{"revision", build.revision}, {"version", build.version}}));
  out.push_back(std::move(info));
  AddProcess(out, process);
  return out;
}

}  // namespace metrics
