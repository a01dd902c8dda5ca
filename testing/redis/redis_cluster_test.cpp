/*
 * Runs real loopback clusters through start-up, key routing, a fail-over, a kill, a reshard and
 * teardown. Each test starts a cluster of its own, so killed nodes and moved slots do not carry
 * over to another test. The fail-over test is one chain: each step builds on the roles and slots
 * that the step before left, so its order matters. Results are read back from the cluster's own
 * map and by fetching keys.
 */
#include "testing/redis/redis_cluster.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace testsupport {
namespace {

// Gives -1 when no node has the address, so a node that dropped out of the list is not mistaken
// for one with 0 slots.
int SlotsOf(const std::vector<ClusterNode>& nodes, const std::string& address) {
  for (const auto& n : nodes) {
    if (n.address == address) return n.slots;
  }
  return -1;
}

TEST(RedisClusterTest, StartsConvergedAndRoutesKeys) {
  RedisClusterOptions options;
  options.password = "pw";
  auto [cluster, err] = RedisCluster::Start(options);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(cluster->Seeds().size(), 6u);
  // The port is the text after the last colon. 55535 is the highest allowed, as the bus port is
  // then 55535 + 10000 = 65535, the last TCP port.
  for (const auto& seed : cluster->Seeds()) {
    EXPECT_LT(std::stoi(seed.substr(seed.rfind(':') + 1)), 55536) << seed;
  }
  auto [masters, merr] = cluster->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  ASSERT_EQ(masters.size(), 3u);
  int slots = 0;
  for (const auto& m : masters) {
    slots += m.slots;
    auto [replica, rerr] = cluster->ReplicaOf(m.address);
    EXPECT_FALSE(rerr) << rerr.Text();
  }
  EXPECT_EQ(slots, 16384);

  // Keys of three slots far apart land on their master; another node sends MOVED.
  std::set<std::string> owners;
  for (const std::string key : {"a", "b", "c", "d", "e", "f"}) {
    ASSERT_FALSE(cluster->CommandForKey(key, {"SET", key, "v-" + key}).err);
    auto [owner, oerr] = cluster->MasterOfKey(key);
    ASSERT_FALSE(oerr) << oerr.Text();
    owners.insert(owner);
    auto [got, gerr] = cluster->Command(owner, {"GET", key});
    ASSERT_FALSE(gerr) << gerr.Text();
    EXPECT_EQ(got.str, "v-" + key);
    // Command does not follow redirects, so a master that does not own the slot must show its
    // MOVED answer as an error.
    for (const auto& m : masters) {
      if (m.address == owner) continue;
      auto [moved, moved_err] = cluster->Command(m.address, {"GET", key});
      EXPECT_TRUE(moved_err.Text().starts_with("MOVED ")) << moved_err.Text();
    }
  }
  // If one master owned all six keys, the routing checks above would prove little.
  EXPECT_GT(owners.size(), 1u);
}

TEST(RedisClusterTest, FailoverKillAndReshardChangeTheMap) {
  auto [cluster, err] = RedisCluster::Start();
  ASSERT_FALSE(err) << err.Text();
  auto [owner, oerr] = cluster->MasterOfKey("k");
  ASSERT_FALSE(oerr) << oerr.Text();
  ASSERT_FALSE(cluster->CommandForKey("k", {"SET", "k", "1"}).err);

  // A manual fail-over swaps master and replica and keeps the data.
  auto [replica, rerr] = cluster->ReplicaOf(owner);
  ASSERT_FALSE(rerr) << rerr.Text();
  auto ferr = cluster->Failover(replica.address);
  ASSERT_FALSE(ferr) << ferr.Text();
  auto [after, aerr] = cluster->MasterOfKey("k");
  ASSERT_FALSE(aerr) << aerr.Text();
  EXPECT_EQ(after, replica.address);
  auto [got, gerr] = cluster->Command(after, {"GET", "k"});
  ASSERT_FALSE(gerr) << gerr.Text();
  EXPECT_EQ(got.str, "1");
  // The old master must be back as a replica here, as it is the one to be promoted after the kill
  // below.
  auto [old_as_replica, o2] = cluster->ReplicaOf(after);
  ASSERT_FALSE(o2) << o2.Text();
  EXPECT_EQ(old_as_replica.address, owner);

  // kill -9 of that master: the replica is promoted once the node time-out passed.
  ASSERT_FALSE(cluster->Kill(after));
  ASSERT_FALSE(cluster->WaitConverged()) << "promotion";
  auto [promoted, perr] = cluster->MasterOfKey("k");
  ASSERT_FALSE(perr) << perr.Text();
  EXPECT_EQ(promoted, owner);

  // Resharding moves the slots and their keys.
  auto [masters, merr] = cluster->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  ASSERT_EQ(masters.size(), 3u);
  const std::string from = masters[0].address;
  const std::string to = masters[1].address;
  ASSERT_FALSE(cluster->Reshard(from, to, 100));
  auto [moved, mverr] = cluster->Masters();
  ASSERT_FALSE(mverr) << mverr.Text();
  EXPECT_EQ(SlotsOf(moved, from), masters[0].slots - 100);
  EXPECT_EQ(SlotsOf(moved, to), masters[1].slots + 100);
  auto [k, kerr] = cluster->CommandForKey("k", {"GET", "k"});
  ASSERT_FALSE(kerr) << kerr.Text();
  EXPECT_EQ(k.str, "1");
}

TEST(RedisClusterTest, EndsItsNodesAndRemovesTheirDirectories) {
  std::vector<std::string> dirs;
  {
    RedisClusterOptions options;
    options.replicas = 0;
    auto [cluster, err] = RedisCluster::Start(options);
    ASSERT_FALSE(err) << err.Text();
    // Collected while the cluster lives; the end of this block destroys it.
    for (const auto& seed : cluster->Seeds()) dirs.push_back(cluster->Node(seed)->Dir());
  }
  // Without this check an empty list would let the loop below pass.
  ASSERT_EQ(dirs.size(), 3u);
  for (const auto& dir : dirs) EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}

}  // namespace
}  // namespace testsupport
