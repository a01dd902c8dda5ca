// The runner against librdkafka's mock cluster. Each test has its own
// cluster and its own group: the mock cluster delays the first join of a
// group by a few seconds, so every consumer start costs that much.
#include "pkg/kafka/consumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "devservices/kafkamock/mock_cluster.h"
#include "pkg/kafka/client_stats.h"
#include "pkg/metrics/metrics.h"
#include "testing/config/saved_config.h"
#include "testing/kafka/group.h"
#include "testing/kafka/producer.h"
#include "testing/logs/log_capture.h"
#include "testing/wait/eventually.h"

namespace kafka {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;
using testsupport::LogCapture;
using testsupport::NewGroupName;

// Runs StartKafkaConsumer on a thread of its own, counting into counts and
// stats if given, and records what reaches the handler.
class Runner {
 public:
  using Decide = std::function<errors::Result<bool>(const Message&)>;

  // The handler records the message before asking decide_, and lets go of the lock in between.
  // WaitMessages can therefore return while the newest decision is still pending, and a decide_
  // that blocks does not hold up Got or WaitMessages. Tests that need the decision and its mark
  // completed call Stop, which joins the thread.
  Runner(std::string topic, Decide decide, metrics::Registry* counts = nullptr, ClientStats* stats = nullptr)
      : decide_(std::move(decide)), thread_([this, topic, counts, stats](std::stop_token stop) {
          result_ = StartKafkaConsumer(stop, [this](const Message& m) {
            {
              std::lock_guard lock(mu_);
              got_.push_back(m);
            }
            cv_.notify_all();
            return decide_(m);
          }, topic, counts, stats);
        }) {}
  ~Runner() { (void)Stop(); }  // a test that cares calls Stop and checks it

  // Waits until n messages have been handled; false on time-out.
  bool WaitMessages(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
  }
  std::vector<Message> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  // May be called again: after the first join the thread is no longer joinable and the stored
  // result is returned once more, so the destructor is harmless after an explicit Stop. result_
  // needs no lock because it is read after the join.
  errors::Error Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  Decide decide_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Message> got_;
  errors::Error result_;
  std::jthread thread_;  // last: it runs on the members above
};

errors::Result<bool> Handled(const Message&) { return {true, {}}; }

// A mock cluster of one broker with the test's topic, a producer on it; the
// configuration record as it was before the test is put back afterwards.
class KafkaConsumer : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this helper but not from the test that called it, so each test
  // checks HasFatalFailure before it uses cluster_ or producer_.
  void StartCluster(const std::string& topic, int partitions) {
    auto [cluster, err] = kafkamock::MockCluster::Start(1, {{topic, partitions}});
    ASSERT_FALSE(err) << err.Text();
    cluster_ = std::move(cluster);
    auto [producer, perr] = testsupport::KafkaProducer::Create(cluster_->Bootstraps());
    ASSERT_FALSE(perr) << perr.Text();
    producer_ = std::move(producer);
  }

  // Produces value (key "k-<value>") to one partition and waits until it is written.
  void Produce(const std::string& topic, std::int32_t partition, const std::string& value) {
    ASSERT_FALSE(producer_->Produce(topic, value, partition, "k-" + value));
    ASSERT_FALSE(producer_->Flush());
  }

  // Has to run before a Runner is made, because StartKafkaConsumer reads the configuration on the
  // runner's thread as it starts. Runners made later share the same brokers and group until the
  // next call, which is how a test gets a second consumer of one group.
  static void PublishKafka(std::vector<std::string> brokers, const std::string& group) {
    config::EntityServer s;
    auto kafka = std::make_shared<config::KafkaConfig>();
    kafka->Brokers = std::move(brokers);
    kafka->GroupID = group;
    s.Kafka = kafka;
    config::Publish(s);
  }

  // Declared first and so destroyed last, after the producer and the cluster are gone.
  const testsupport::SavedConfig saved_config_;
  std::unique_ptr<kafkamock::MockCluster> cluster_;
  std::unique_ptr<testsupport::KafkaProducer> producer_;  // after the cluster: goes first
};

// Everything is produced before the group exists, so receiving all ten messages shows that a new
// group begins at the oldest offset and not at the end of the topic.
TEST_F(KafkaConsumer, NewGroupStartsAtOldestAndKeepsPartitionOrder) {
  const std::string topic = "plays";
  StartCluster(topic, 2);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 5; ++i) {
    Produce(topic, 0, "p0-" + std::to_string(i));
    Produce(topic, 1, "p1-" + std::to_string(i));
  }
  const std::string group = NewGroupName("order");
  PublishKafka({cluster_->Bootstraps()}, group);

  // Made before the runner so that the start line is captured too.
  LogCapture out;
  Runner runner(topic, Handled);
  ASSERT_TRUE(runner.WaitMessages(10));
  ASSERT_FALSE(runner.Stop());

  // Kafka keeps order within a partition but not between partitions, so the messages are sorted by
  // partition before they are compared.
  std::vector<std::string> per_partition[2];
  for (const Message& m : runner.Got()) {
    ASSERT_EQ(m.Topic, topic);
    ASSERT_TRUE(m.Partition == 0 || m.Partition == 1);
    // The number of messages already seen in the partition is the offset expected next: the third
    // message of partition 1 must carry offset 2. A gap, a repeat or a swap fails here.
    EXPECT_EQ(m.Offset, static_cast<std::int64_t>(per_partition[m.Partition].size()));
    EXPECT_EQ(m.Key, "k-" + m.Value);
    per_partition[m.Partition].push_back(m.Value);
  }
  EXPECT_EQ(per_partition[0], (std::vector<std::string>{"p0-0", "p0-1", "p0-2", "p0-3", "p0-4"}));
  EXPECT_EQ(per_partition[1], (std::vector<std::string>{"p1-0", "p1-1", "p1-2", "p1-3", "p1-4"}));

  const auto lines = out.Messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "[" + group + "] starts up kafka consumer...");
  EXPECT_EQ(lines.back(), "[" + group + "] stop kafka consumer...");
  bool assigned = false;
  for (const auto& l : lines) {
    // rfind with position 0 matches at the very start of the line only, which makes it a prefix
    // test.
    EXPECT_EQ(l.rfind("[" + group + "] ", 0), 0u) << l;
    // The sole member of the group is given both partitions, so the whole line is known in
    // advance.
    if (l == "[" + group + "] kafka consumer rebalance: rebalance OK claimed:map[plays:[0 1]] released:map[] "
                           "current:map[plays:[0 1]]") {
      assigned = true;
    }
  }
  EXPECT_TRUE(assigned);
}

// What the handler answers, and what a second consumer of the same group
// then gets again.
struct MarkCase {
  std::string name;
  // Gives the flag the handler returns for the message at this offset.
  std::function<bool(std::int64_t offset)> handled;
  // Adds the error "boom" to every answer, whatever the flag says.
  bool with_error;
  // The offsets the second consumer must receive, in order, before the sentinel.
  std::vector<std::int64_t> redelivered;
};

// GoogleTest finds this by its name and prints a failing parameter with it; without it the struct
// would be shown as raw bytes.
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class Marking : public KafkaConsumer, public ::testing::WithParamInterface<MarkCase> {};

// The first consumer is stopped and closed before the second joins the same group, so what the
// second receives shows where the first left the group's position. In LastNotHandled offsets 0 to
// 2 are marked, the group resumes at 3, and the second consumer sees offset 3 and then the
// sentinel at offset 4.
TEST_P(Marking, DecidesWhereTheGroupResumes) {
  const MarkCase& c = GetParam();
  const std::string topic = "marks";
  StartCluster(topic, 1);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 4; ++i) Produce(topic, 0, "m" + std::to_string(i));
  const std::string group = NewGroupName("marks-" + c.name);
  PublishKafka({cluster_->Bootstraps()}, group);

  std::vector<std::string> first_lines;
  {
    LogCapture out;
    Runner first(topic, [&](const Message& m) {
      return errors::Result<bool>{c.handled(m.Offset), c.with_error ? errors::New("boom") : errors::Error{}};
    });
    ASSERT_TRUE(first.WaitMessages(4));
    ASSERT_FALSE(first.Stop());
    EXPECT_EQ(first.Got().size(), 4u);  // nothing comes twice while it runs
    first_lines = out.Messages();
  }
  int error_lines = 0;
  for (const auto& l : first_lines) {
    if (l.find("handle error") == std::string::npos) continue;
    ++error_lines;
    EXPECT_EQ(l.rfind("[group=" + group + " topic=marks member=", 0), 0u) << l;
    EXPECT_NE(l.find(" brokers=[" + cluster_->Bootstraps() + "]] handle error: boom"), std::string::npos) << l;
  }
  // An error is logged for each of the four messages whether or not it was handled, so the count
  // depends on with_error alone.
  EXPECT_EQ(error_lines, c.with_error ? 4 : 0);

  // A sentinel after the last message shows where the replay ends.
  Produce(topic, 0, "end");
  Runner second(topic, Handled);
  // The extra one is the sentinel: NoneHandled waits for five messages, AllHandled for one.
  // Without it, an empty replay could not be told from a replay that has not arrived yet.
  ASSERT_TRUE(second.WaitMessages(c.redelivered.size() + 1));
  ASSERT_FALSE(second.Stop());
  std::vector<std::int64_t> again;
  for (const Message& m : second.Got()) {
    if (m.Value == "end") break;
    again.push_back(m.Offset);
  }
  EXPECT_EQ(again, c.redelivered);
}

// The cases with an error expect the same replay as their twins without one, because the flag
// alone decides the marking. FirstNotHandled expects nothing back, since marking offsets 1 to 3
// moves the position past 0. The name becomes part of the test's name, so it must keep to
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Handler, Marking,
    ::testing::Values(MarkCase{"AllHandled", [](std::int64_t) { return true; }, false, {}},
                      MarkCase{"NoneHandled", [](std::int64_t) { return false; }, false, {0, 1, 2, 3}},
                      MarkCase{"HandledWithError", [](std::int64_t) { return true; }, true, {}},
                      MarkCase{"NotHandledWithError", [](std::int64_t) { return false; }, true, {0, 1, 2, 3}},
                      // Only the unmarked messages after the last marked one come again.
                      MarkCase{"LastNotHandled", [](std::int64_t o) { return o != 3; }, false, {3}},
                      MarkCase{"FirstNotHandled", [](std::int64_t o) { return o != 0; }, false, {}}),
    [](const auto& test) { return test.param.name; });

// A pattern subscription names no topic of its own: its messages are marked
// by their topic's name rather than through the subscribed topic's handle.
TEST_F(KafkaConsumer, PatternSubscriptionMarksByTheMessagesTopic) {
  const std::string topic = "patterned";
  StartCluster(topic, 1);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 3; ++i) Produce(topic, 0, "p" + std::to_string(i));
  PublishKafka({cluster_->Bootstraps()}, NewGroupName("pattern"));
  {
    // The leading ^ makes librdkafka read the topic as a regular expression. Offsets 0 and 1 are
    // marked and offset 2 is not, so the group should resume at "p2".
    Runner first("^pattern.*", [](const Message& m) { return errors::Result<bool>{m.Offset != 2, errors::Error{}}; });
    ASSERT_TRUE(first.WaitMessages(3));
    ASSERT_FALSE(first.Stop());
    EXPECT_EQ(first.Got().front().Topic, topic);
  }
  Produce(topic, 0, "end");
  // Subscribes by the plain name in the same group. The marks made through the pattern must have
  // been stored under the real topic name for this consumer to start at offset 2.
  Runner second(topic, Handled);
  ASSERT_TRUE(second.WaitMessages(2));
  ASSERT_FALSE(second.Stop());
  std::vector<std::string> again;
  for (const Message& m : second.Got()) again.push_back(m.Value);
  EXPECT_EQ(again, (std::vector<std::string>{"p2", "end"}));
}

TEST_F(KafkaConsumer, UnreachableBrokerAtStartIsLoggedAndConsumingBeginsOnceItIsUp) {
  const std::string topic = "late";
  StartCluster(topic, 1);
  ASSERT_FALSE(HasFatalFailure());
  Produce(topic, 0, "first");
  producer_.reset();  // done with it: its notices about the broker going down would only be noise
  // The message is already stored and the broker is down before the runner starts, so the
  // consumer's first attempts to connect must fail.
  ASSERT_FALSE(cluster_->SetBrokerDown());
  const std::string group = NewGroupName("late");
  PublishKafka({cluster_->Bootstraps()}, group);

  LogCapture out;
  Runner runner(topic, Handled);
  ASSERT_TRUE(out.WaitForMessage("[" + group + "] kafka consumer error: "));
  EXPECT_TRUE(runner.Got().empty());
  ASSERT_FALSE(cluster_->SetBrokerUp());
  // Waits longer than the default because the client has to reconnect first and then go through
  // the delayed group join.
  ASSERT_TRUE(runner.WaitMessages(1, 60s));
  EXPECT_EQ(runner.Got().front().Value, "first");
  EXPECT_FALSE(runner.Stop());
  // An unreachable broker must show up as a consumer error from the poll, not as a failure to
  // create the consumer.
  for (const auto& l : out.Messages()) EXPECT_EQ(l.find("create kafka consumer error"), std::string::npos) << l;
}

TEST_F(KafkaConsumer, StopWhileIdleLogsTheStopLineAndCloses) {
  const std::string topic = "idle";
  StartCluster(topic, 1);
  ASSERT_FALSE(HasFatalFailure());
  const std::string group = NewGroupName("idle");
  PublishKafka({cluster_->Bootstraps()}, group);
  const std::string assigned = "[" + group + "] kafka consumer rebalance: rebalance OK";

  LogCapture out;
  Runner runner(topic, Handled);
  // Waiting for the assignment makes the stop meet a member that has joined and is idle, rather
  // than one still joining.
  ASSERT_TRUE(out.WaitForMessage(assigned));
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_FALSE(runner.Stop());
  // A loose bound: the poll gives up its wait after 100 ms, and the rest is left for closing the
  // consumer.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
  const auto lines = out.Messages();
  EXPECT_EQ(lines.back(), "[" + group + "] stop kafka consumer...");
  for (const auto& l : lines) EXPECT_EQ(l.find("stop kafka consumer error"), std::string::npos) << l;
}

// The lag of a partition counts the messages after the last handled one.
TEST_F(KafkaConsumer, ReportsJoiningAndLagFromTheClientsStatisticsOnlyWhenCountingIsOn) {
  const std::string topic = "lag";
  StartCluster(topic, 2);
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 6; ++i) Produce(topic, 0, "m" + std::to_string(i));
  metrics::Registry counts;  // counting off until the second half
  // Tries up to 200 times, 50 ms apart, so for about ten seconds, because the lag changes only
  // when the client's statistics arrive, once a second. The lists must match exactly, partition 0
  // before partition 1. On failure the last reading is printed.
  const auto lag_is = [&counts](std::vector<metrics::PartitionLag> want) {
    std::vector<metrics::PartitionLag> got;
    for (int i = 0; i < 200; ++i) {
      got = counts.Read().consumer_lag;
      if (got == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    for (const auto& p : got) std::printf("lag %s/%d: %lld\n", p.topic.c_str(), p.partition, static_cast<long long>(p.lag));
    return false;
  };
  const auto handle_first_four = [](const Message& m) { return errors::Result<bool>{m.Offset < 4, errors::Error{}}; };

  {
    PublishKafka({cluster_->Bootstraps()}, NewGroupName("lag-off"));
    LogCapture out;
    Runner runner(topic, handle_first_four, &counts);
    ASSERT_TRUE(runner.WaitMessages(6));
    // Joining is reported even while counting is off; only the lag depends on the statistics.
    EXPECT_TRUE(counts.Read().kafka_joined);
    std::this_thread::sleep_for(2500ms);  // more than two statistics intervals
    EXPECT_TRUE(counts.Read().consumer_lag.empty()) << "statistics without the admin listener";
    ASSERT_FALSE(runner.Stop());
    EXPECT_FALSE(counts.Read().kafka_joined);
  }

  // Must come before the next runner starts, since getKafkaConsumer asks Enabled once, while it
  // creates the consumer.
  counts.Enable();
  // A new group has no stored position, so it reads from offset 0 again in spite of the marks made
  // by the first half.
  PublishKafka({cluster_->Bootstraps()}, NewGroupName("lag-on"));
  LogCapture out;
  {
    // The first message waits for release: the lag is current meanwhile.
    // Offsets 4 and 5 stay unhandled until a later message is marked.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Runner runner(
        topic,
        [released](const Message& m) {
          // Blocks the consuming thread itself, so no poll runs while the test waits for the lag.
          // The lag therefore has to arrive without the help of the loop.
          if (m.Offset == 0) released.wait();
          return errors::Result<bool>{m.Offset < 4 || m.Offset > 5, errors::Error{}};
        },
        &counts);
    ASSERT_TRUE(runner.WaitMessages(1));
    // Six messages are stored and none is marked yet, so partition 0 lags by 6, while the empty
    // partition 1 is listed with 0. This is an EXPECT because returning early would leave the
    // handler waiting for release while the runner's destructor joins its thread.
    EXPECT_TRUE(lag_is({{topic, 0, 6}, {topic, 1, 0}})) << "while the handler waits";
    release.set_value();
    ASSERT_TRUE(runner.WaitMessages(6));
    // Marking offsets 0 to 3 puts the position at 4; the partition ends at 6, which leaves 2.
    EXPECT_TRUE(lag_is({{topic, 0, 2}, {topic, 1, 0}}));
    EXPECT_TRUE(counts.Read().kafka_joined);
    Produce(topic, 0, "m6");
    ASSERT_TRUE(runner.WaitMessages(7));
    // "m6" has offset 6 and is handled, so the position becomes 7, equal to the end. The refused
    // offsets 4 and 5 are passed over and no longer count as lag.
    EXPECT_TRUE(lag_is({{topic, 0, 0}, {topic, 1, 0}}));
    ASSERT_FALSE(runner.Stop());
  }
  EXPECT_FALSE(counts.Read().kafka_joined);
  EXPECT_TRUE(counts.Read().consumer_lag.empty()) << "a closed consumer has no partitions";
}

// Returns -1 for a topic that is not listed, which keeps "not reported yet" apart from 0,
// "reported and none held".
std::int32_t Partitions(const std::vector<metrics::TopicPartitions>& list, const std::string& topic) {
  for (const auto& t : list) {
    if (t.topic == topic) return t.partitions;
  }
  return -1;
}

// Adds up the errors of every reason.
std::uint64_t Errors(const metrics::KafkaClientCounts& counts) {
  std::uint64_t n = 0;
  for (const auto& [reason, count] : counts.errors) n += count;
  return n;
}

// Two members of one group on a topic of three partitions: what each holds,
// what the topic has, failed commits and the client's errors.
TEST_F(KafkaConsumer, CountsPartitionsHeldAndTheTopicsFailedCommitsAndErrorsByReason) {
  const std::string topic = "held";
  StartCluster(topic, 3);
  ASSERT_FALSE(HasFatalFailure());
  metrics::Registry registry;  // counting on: the statistics thread reads the metadata
  registry.Enable();
  PublishKafka({cluster_->Bootstraps()}, NewGroupName("held"));
  LogCapture out;
  ClientStats first_stats;
  ClientStats second_stats;

  // Read before any consumer has run: the reasons are listed with zeros, while the topic lists
  // stay empty until something is set.
  metrics::KafkaClientCounts counts = first_stats.Read();
  ASSERT_EQ(counts.errors.size(), kErrorReasons.size()) << "every reason from the start";
  for (std::size_t i = 0; i < kErrorReasons.size(); ++i) {
    EXPECT_EQ(counts.errors[i], (std::pair<std::string, std::uint64_t>{std::string(kErrorReasons[i]), 0}));
  }
  EXPECT_TRUE(counts.assigned.empty());
  EXPECT_TRUE(counts.topic_partitions.empty());

  // Both runners use the same handler, each from its own thread, so the shared vector needs a
  // lock.
  std::mutex mu;
  std::vector<Message> handled;
  const auto record = [&](const Message& m) {
    std::lock_guard lock(mu);
    handled.push_back(m);
    return errors::Result<bool>{true, errors::Error{}};
  };
  auto first = std::make_unique<Runner>(topic, record, &registry, &first_stats);
  // A lone member must end up with all three partitions. The last reading stays in counts, so the
  // message on a time-out shows how far it got.
  ASSERT_TRUE(Eventually([&] {
    counts = first_stats.Read();
    return Partitions(counts.assigned, topic) == 3 && Partitions(counts.topic_partitions, topic) == 3;
  }, 60s)) << Partitions(counts.assigned, topic) << " held of " << Partitions(counts.topic_partitions, topic);

  // The periodic commit of a handled message fails twice, then goes through.
  cluster_->FailOffsetCommits(2);
  Produce(topic, 1, "c0");
  ASSERT_TRUE(first->WaitMessages(1));
  const auto commit_failures = [](const metrics::KafkaClientCounts& c) {
    std::map<std::string, std::uint64_t> by_reason(c.commit_failures.begin(), c.commit_failures.end());
    return by_reason;
  };
  EXPECT_EQ(commit_failures(counts).size(), kCommitFailureReasons.size()) << "every reason from the start";
  EXPECT_TRUE(Eventually([&] { return commit_failures(first_stats.Read())["other"] == 2; }, 60s))
      << commit_failures(first_stats.Read())["other"];
  // The two injected failures must be counted under "other" alone and not be taken for the group
  // moving on.
  EXPECT_EQ(commit_failures(first_stats.Read())["rebalance"], 0u);
  // Taken before the second member joins, as the baseline for the later check that its join raised
  // the count.
  const std::uint64_t rebalances = first_stats.Read().rebalances;
  EXPECT_GE(rebalances, 1u) << "the first assignment";

  // A second member takes its share; together they hold every partition.
  auto second = std::make_unique<Runner>(topic, record, &registry, &second_stats);
  // While the group rebalances, one member may hold nothing or the sum may be off, so the
  // condition is polled. It is met by a split of 2 and 1, either way round.
  ASSERT_TRUE(Eventually([&] {
    const std::int32_t a = Partitions(first_stats.Read().assigned, topic);
    const std::int32_t b = Partitions(second_stats.Read().assigned, topic);
    return a > 0 && b > 0 && a + b == 3;
  }, 120s)) << Partitions(first_stats.Read().assigned, topic) << " + "
            << Partitions(second_stats.Read().assigned, topic);
  // The second member holds a share, yet it reports the size of the whole topic.
  EXPECT_EQ(Partitions(second_stats.Read().topic_partitions, topic), 3);
  EXPECT_GT(first_stats.Read().rebalances, rebalances) << "the second member's join is a rebalance";
  // Confirms that nothing has been counted so far, the failed commits included, so errors seen
  // after the next step come from the lost broker.
  EXPECT_EQ(Errors(first_stats.Read()), 0u);

  // Lost brokers are the client's errors, by reason.
  ASSERT_FALSE(cluster_->SetBrokerDown());
  EXPECT_TRUE(Eventually([&] { return Errors(first_stats.Read()) > 0; }, 60s));
  // Both sums below are taken from this one snapshot; reading again for each could let an error
  // slip in between and make them differ.
  counts = first_stats.Read();
  std::uint64_t lost = 0;
  for (const auto& [reason, n] : counts.errors) {
    if (reason == "transport" || reason == "all_brokers_down") lost += n;
  }
  EXPECT_EQ(lost, Errors(counts)) << "a lost broker is a transport error";
  // Brought back before the stops, so that the closing consumers have a broker to talk to.
  ASSERT_FALSE(cluster_->SetBrokerUp());

  EXPECT_FALSE(second->Stop());
  EXPECT_FALSE(first->Stop());
  // Closing sets the held count to 0 and leaves the topic in the list; an entry that had been
  // dropped would give -1 here.
  EXPECT_EQ(Partitions(first_stats.Read().assigned, topic), 0);
  EXPECT_EQ(Partitions(second_stats.Read().assigned, topic), 0);
}

// No cluster is started, because each case is refused before a broker is needed. A list holding
// nothing but empty strings counts as having no brokers.
TEST_F(KafkaConsumer, ConsumerThatCannotBeCreatedIsLoggedAndReported) {
  struct Case {
    std::vector<std::string> brokers;
    std::string group;
    std::string topic;
    bool handler;
    std::string error;
  };
  const Case cases[] = {
      {{}, "g1", "t", true, "create kafka consumer error: no kafka brokers configured"},
      {{"", ""}, "g2", "t", true, "create kafka consumer error: no kafka brokers configured"},
      {{"127.0.0.1:9"}, "", "t", true, "create kafka consumer error: no consumer group configured"},
      {{"127.0.0.1:9"}, "g3", "", true, "create kafka consumer error: no topic given"},
      {{"127.0.0.1:9"}, "g4", "t", false, "create kafka consumer error: no message handler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " / group " + c.group);
    PublishKafka(c.brokers, c.group);
    LogCapture out;
    // A default stop_token can never be asked to stop, so the call returns only because creation
    // fails; a case that got as far as the loop would hang the test.
    const errors::Error err =
        StartKafkaConsumer(std::stop_token{}, c.handler ? Handler(Handled) : Handler(), c.topic);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
    // Exactly two lines: the error is logged once, and the stop line is missing because the loop
    // was never entered.
    EXPECT_EQ(out.Messages(), (std::vector<std::string>{"[" + c.group + "] starts up kafka consumer...", c.error}));
  }
}

TEST_F(KafkaConsumer, NoKafkaSectionIsACreationError) {
  // With no section at all, brokers and group are both missing. The brokers are what gets
  // reported, and the group in the log tag is empty.
  config::Publish(config::EntityServer{});
  LogCapture out;
  const errors::Error err = StartKafkaConsumer(std::stop_token{}, Handled, "t");
  EXPECT_EQ(err.Text(), "create kafka consumer error: no kafka brokers configured");
  EXPECT_EQ(out.Messages().front(), "[] starts up kafka consumer...");
}

}  // namespace
}  // namespace kafka
