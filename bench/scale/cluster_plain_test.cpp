// The plain cluster client of bench_scale on a real Redis Cluster of three
// masters: every command on the master of its slot, the keys counted and
// flushed on all of them.
#include "bench/scale/cluster_plain.h"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "bench/e2e/sync_baseline.h"
#include "bench/e2e/workload.h"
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

}  // namespace
}  // namespace bench_scale
