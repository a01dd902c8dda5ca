// The plain cluster clients of bench_scale on a real Redis Cluster of three
// masters: every command on the master of its slot, the keys counted and
// flushed on all of them; pipelined, every reply read.
#include "bench/scale/cluster_plain.h"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "bench/e2e/sync_baseline.h"
#include "bench/e2e/workload.h"
#include "bench/scale/cluster_pipeline.h"
#include "testing/redis/redis_cluster.h"

namespace bench_scale {
namespace {

long long NodeKeys(const testsupport::RedisCluster& cluster, const std::string& address) {
  auto [reply, err] = cluster.Command(address, {"DBSIZE"});
  EXPECT_FALSE(err) << err.Text();
  return reply.integer;
}

TEST(ClusterPlain, SendsEachCommandToItsMasterAndCountsAndFlushesThemAll) {
  testsupport::RedisClusterOptions options;
  options.replicas = 0;
  auto [cluster, err] = testsupport::RedisCluster::Start(options);
  ASSERT_FALSE(err) << err.Text();
  auto [plain, cerr] = ClusterPlain::Connect(cluster->Seeds()[1]);
  ASSERT_FALSE(cerr) << cerr.Text();
  ASSERT_EQ(plain->Masters().size(), 3u);

  // Sent anywhere else, a command is refused with MOVED.
  const bench_e2e::Workload workload = bench_e2e::MakeWorkload(60, 4);
  ASSERT_FALSE(bench_e2e::RunSyncBaseline(
      [&](std::span<const std::string_view> args) { return plain->Command(args); }, workload));
  auto [keys, kerr] = plain->DBSize();
  ASSERT_FALSE(kerr) << kerr.Text();
  EXPECT_EQ(keys, workload.Keys());
  for (const auto& master : plain->Masters()) EXPECT_GT(NodeKeys(*cluster, master), 0) << master;

  ASSERT_FALSE(plain->FlushAll());
  EXPECT_EQ(plain->DBSize().value, 0);
  for (const auto& master : plain->Masters()) EXPECT_EQ(NodeKeys(*cluster, master), 0) << master;

  constexpr std::string_view kNoKey[] = {"PING"};
  EXPECT_EQ(plain->Command(kNoKey).kind(), errors::Kind::kInvalid);

  // A slot left unserved: the map does not cover the cluster.
  auto [owner, oerr] = cluster->MasterOfSlot(0);
  ASSERT_FALSE(oerr) << oerr.Text();
  ASSERT_FALSE(cluster->Command(owner, {"CLUSTER", "DELSLOTS", "0"}).err);
  EXPECT_EQ(ClusterPlain::Connect(owner).err.kind(), errors::Kind::kState);
}

TEST(ClusterPipeline, SendsEachPhaseToTheMastersAndReadsEveryReply) {
  testsupport::RedisClusterOptions options;
  options.replicas = 0;
  auto [cluster, err] = testsupport::RedisCluster::Start(options);
  ASSERT_FALSE(err) << err.Text();
  auto [pipe, cerr] = ClusterPipeline::Connect(cluster->Seeds()[2]);
  ASSERT_FALSE(cerr) << cerr.Text();
  auto command = [&](const std::vector<std::string>& args) {
    auto [reply, rerr] = cluster->CommandForKey(args[1], args);
    EXPECT_FALSE(rerr) << rerr.Text();
    return reply;
  };

  // Keys on every master (a command sent anywhere else is refused with MOVED).
  const bench_e2e::Workload workload = bench_e2e::MakeWorkload(90, 4);
  ASSERT_FALSE(RunPipelinedBaseline([&](const Commands& c) { return pipe->Send(c); }, workload, 32));
  auto [masters, merr] = cluster->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  ASSERT_EQ(masters.size(), 3u);
  long long keys = 0;
  for (const auto& master : masters) {
    const long long held = NodeKeys(*cluster, master.address);
    EXPECT_GT(held, 0) << master.address;
    keys += held;
  }
  EXPECT_EQ(keys, workload.Keys());
  for (const std::string user : {"b0_1", "b45_2", "b89_4"}) {
    EXPECT_EQ(command({"ZCARD", "playUser_" + user}).integer, 3) << user;
    EXPECT_GT(command({"TTL", "playUser_" + user}).integer, 172000) << user;
  }

  // An error reply is the result; the replies after it are still read, so
  // the next phase gets its own.
  command({"SET", "playUser_str", "x"});
  EXPECT_EQ(pipe->Send({{"ZADD", "playUser_str", "1", "a"}, {"ZADD", "playUser_after", "1", "a"}}).kind(),
            errors::Kind::kReply);
  EXPECT_EQ(command({"ZCARD", "playUser_after"}).integer, 1);
  ASSERT_FALSE(pipe->Send({{"ZADD", "playUser_after", "2", "b"}, {"EXPIRE", "playUser_after", "172800"}}));
  EXPECT_EQ(command({"ZCARD", "playUser_after"}).integer, 2);
  EXPECT_EQ(pipe->Send({{"PING"}}).kind(), errors::Kind::kInvalid);
}

}  // namespace
}  // namespace bench_scale
