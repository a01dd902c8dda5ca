/*
 * Tests the tool at three levels: ParseArgs on argument lists alone, the mock cluster inside this
 * process, and the built binary as a child process. Partition counts are read back through a
 * KafkaProducer, so they are what a client sees, not what was asked for.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "devservices/kafkamock/mock_cluster.h"
#include "testing/kafka/producer.h"
#include "testing/process/process.h"
#include "tools/mock_kafka/args.h"

namespace mock_kafka {
namespace {

TEST(ParseArgs, Accepted) {
  struct Case {
    std::vector<std::string_view> args;
    int brokers;
    std::string topics;  // name:partitions ...
  };
  const Case cases[] = {
      {{}, 1, ""},
      {{"--brokers", "3"}, 3, ""},
      {{"--topic", "a"}, 1, "a:1"},
      {{"--topic", "a", "--partitions", "4", "--topic", "b", "--brokers", "2"}, 2, "a:4 b:1"},
      {{"--topic", "a", "--topic", "b", "--partitions", "2"}, 1, "a:1 b:2"},
  };
  for (const Case& c : cases) {
    auto [o, err] = ParseArgs(c.args);
    ASSERT_FALSE(err) << err.Text();
    // Flattened to one string so that names, counts and order are compared at once: a with 4
    // partitions, then b with 1, gives "a:4 b:1".
    std::string topics;
    for (const auto& t : o.topics) {
      if (!topics.empty()) topics += ' ';
      topics += t.name + ":" + std::to_string(t.partitions);
    }
    EXPECT_EQ(o.brokers, c.brokers);
    EXPECT_EQ(topics, c.topics);
  }
}

TEST(ParseArgs, Rejected) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--partitions", "2"}, "--partitions must follow a --topic"},
      {{"--brokers", "0"}, "--brokers wants a positive number, got \"0\""},
      {{"--brokers", "2x"}, "--brokers wants a positive number, got \"2x\""},
      {{"--topic"}, "--topic wants a value"},
      {{"--topic", ""}, "--topic wants a name"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    auto [o, err] = ParseArgs(c.args);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
  }
}

// Partition count of topic as the cluster reports it, or -1.
int PartitionsOf(const std::string& bootstraps, const std::string& topic) {
  // A failed connection and a failed query both become -1, which no test expects as a count, so
  // the caller's comparison fails.
  auto [producer, err] = testsupport::KafkaProducer::Create(bootstraps);
  if (err) return -1;
  auto [n, merr] = producer->Partitions(topic);
  return merr ? -1 : n;
}

TEST(MockCluster, ServesItsTopics) {
  auto [cluster, err] = kafkamock::MockCluster::Start(2, {{"plays", 3}});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(cluster->Brokers(), 2);
  // rfind from position 0 can match only at the start, so this checks the loopback host and leaves
  // the port open.
  EXPECT_EQ(cluster->Bootstraps().rfind("127.0.0.1:", 0), 0u) << cluster->Bootstraps();
  // CreateTopic returns an error, so false means that the topic was made.
  ASSERT_FALSE(cluster->CreateTopic("more", 2));
  EXPECT_EQ(PartitionsOf(cluster->Bootstraps(), "plays"), 3);
  EXPECT_EQ(PartitionsOf(cluster->Bootstraps(), "more"), 2);
}

TEST(MockCluster, BadSetupIsAnError) {
  EXPECT_EQ(kafkamock::MockCluster::Start(0).err.kind(), errors::Kind::kInvalid);
  auto [cluster, err] = kafkamock::MockCluster::Start(1, {{"", 1}});
  EXPECT_EQ(cluster, nullptr);
  EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
}

TEST(Tool, PrintsTheBootstrapFirstAndStopsOnSignal) {
  using namespace std::chrono_literals;
  for (int sig : {SIGINT, SIGTERM}) {
    testsupport::Process tool({{MOCK_KAFKA_BIN, "--topic", "t", "--partitions", "4"}, {}, {}, ""});
    ASSERT_TRUE(tool.Started()) << tool.Stderr();
    // The newline shows that the whole address has arrived. The tool blocks both signals before it
    // prints, so one sent after this point waits for sigwait instead of killing it.
    ASSERT_TRUE(tool.WaitForStdout("\n", 60s)) << tool.Stderr();
    const std::string out = tool.Stdout();
    const std::string bootstraps = out.substr(0, out.find('\n'));
    ASSERT_FALSE(bootstraps.empty());
    EXPECT_EQ(PartitionsOf(bootstraps, "t"), 4);

    tool.Signal(sig);
    EXPECT_EQ(tool.Wait(60s), 0) << "signal " << sig << ": " << tool.StatusText();
  }
}

}  // namespace
}  // namespace mock_kafka
