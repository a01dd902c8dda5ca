#include <gtest/gtest.h>
#include <librdkafka/rdkafka.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/handles/handle.h"
#include "tools/mock_kafka/args.h"
#include "devservices/kafkamock/mock_cluster.h"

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
  char errstr[256];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  rd_kafka_conf_set(conf, "bootstrap.servers", bootstraps.c_str(), errstr, sizeof errstr);
  rd_kafka_conf_set(conf, "allow.auto.create.topics", "false", errstr, sizeof errstr);
  // rd_kafka_new takes the conf over when it succeeds.
  const handles::Handle<rd_kafka_t, rd_kafka_destroy> rk(rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr));
  if (!rk) return -1;
  const handles::Handle<rd_kafka_topic_t, rd_kafka_topic_destroy> rkt(
      rd_kafka_topic_new(rk.get(), topic.c_str(), nullptr));
  const rd_kafka_metadata_t* md = nullptr;
  if (rd_kafka_metadata(rk.get(), 0, rkt.get(), &md, 5000) != RD_KAFKA_RESP_ERR_NO_ERROR) return -1;
  int n = -1;
  if (md->topic_cnt == 1 && md->topics[0].err == RD_KAFKA_RESP_ERR_NO_ERROR) n = md->topics[0].partition_cnt;
  rd_kafka_metadata_destroy(md);
  return n;
}

TEST(MockCluster, ServesItsTopics) {
  auto [cluster, err] = kafkamock::MockCluster::Start(2, {{"plays", 3}});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(cluster->Brokers(), 2);
  EXPECT_EQ(cluster->Bootstraps().rfind("127.0.0.1:", 0), 0u) << cluster->Bootstraps();
  ASSERT_FALSE(cluster->CreateTopic("more", 2));
  EXPECT_EQ(PartitionsOf(cluster->Bootstraps(), "plays"), 3);
  EXPECT_EQ(PartitionsOf(cluster->Bootstraps(), "more"), 2);
}

TEST(MockCluster, BadSetupIsAnError) {
  EXPECT_EQ(kafkamock::MockCluster::Start(0).second.kind(), errors::Kind::kInvalid);
  auto [cluster, err] = kafkamock::MockCluster::Start(1, {{"", 1}});
  EXPECT_EQ(cluster, nullptr);
  EXPECT_EQ(err.kind(), errors::Kind::kInvalid);
}

TEST(Tool, PrintsTheBootstrapFirstAndStopsOnSignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(MOCK_KAFKA_BIN, "mock-kafka", "--topic", "t", "--partitions", "4", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::string bootstraps(line);
    ASSERT_FALSE(bootstraps.empty());
    ASSERT_EQ(bootstraps.back(), '\n');
    bootstraps.pop_back();
    EXPECT_EQ(PartitionsOf(bootstraps, "t"), 4);

    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(f);
  }
}

}  // namespace
}  // namespace mock_kafka
