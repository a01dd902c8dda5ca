// The holder in cluster mode: Init with seed nodes, its proof, and the
// switch between one server and a cluster.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/redis/redis.h"
#include "pkg/redis/slot.h"
#include "testing/redis/redis_cluster.h"
#include "testing/redis/redis_server.h"
#include "testing/wait/eventually.h"

namespace redis {
namespace {

using errors::Kind;
using namespace std::chrono_literals;

// One cluster and one single server serve the whole suite, so tests see what earlier ones left
// behind. Each test therefore begins with its own Init, and one that takes a slot away from the
// cluster has to give it back.
class HolderClusterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [cluster, err] = testsupport::RedisCluster::Start();
    ASSERT_FALSE(err) << err.Text();
    cluster_ = std::move(cluster);
    auto [single, serr] = testsupport::RedisServer::Start();
    ASSERT_FALSE(serr) << serr.Text();
    single_ = std::move(single);
  }
  static void TearDownTestSuite() {
    cluster_.reset();
    single_.reset();
  }
  // Fails each test at once when a server did not start, before its body dereferences a null
  // pointer.
  void SetUp() override { ASSERT_TRUE(cluster_ != nullptr && single_ != nullptr); }

  static errors::Error InitCluster(std::int64_t db = 0) {
    const std::vector<std::string> seeds = cluster_->Seeds();
    return Init("", "", db, 0, 2, seeds);
  }

  // A node that dropped slot can learn it again from a ping its owner sent
  // before dropping it: drops it again on such a node until two passes in a
  // row find 16383 slots assigned on every node.
  static bool UnassignedEverywhere(const std::string& slot) {
    // Passes in a row with nothing to drop; a node that still knows the slot, or does not answer,
    // sets it back to 0.
    int clean = 0;
    return testsupport::Eventually(
        [&] {
          bool all = true;
          for (const auto& seed : cluster_->Seeds()) {
            auto [info, err] = cluster_->Command(seed, {"CLUSTER", "INFO"});
            // All 16384 slots less the dropped one make 16383, so this also demands that no other
            // slot is missing.
            if (!err && info.str.find("cluster_slots_assigned:16383\r\n") != std::string::npos) continue;
            all = false;
            (void)cluster_->Command(seed, {"CLUSTER", "DELSLOTS", slot});
          }
          clean = all ? clean + 1 : 0;
          return clean == 2;
        },
        60s);
  }

  static inline std::unique_ptr<testsupport::RedisCluster> cluster_;
  static inline std::unique_ptr<testsupport::RedisServer> single_;
};

TEST_F(HolderClusterTest, SwitchesBetweenOneServerAndTheCluster) {
  ASSERT_FALSE(Init(single_->Address(), "", 0, 0, 2));
  ASSERT_FALSE(Client()->Do({"ZADD", "playUser_1", "1", "a"}).err);
  auto [on_single, err] = single_->Command({"ZSCORE", "playUser_1", "a"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(on_single.str, "1");

  // Read before the switch: the counters sum over all clients of the holder, so only their growth
  // says anything about this Init.
  const std::uint64_t refreshes = HolderCounters().Refreshes();
  ASSERT_FALSE(InitCluster());
  EXPECT_GT(HolderCounters().Refreshes(), refreshes) << "the proof's map read counts in the holder's counters";
  EXPECT_TRUE(Client()->options().addr.empty());
  EXPECT_EQ(Client()->options().cluster, cluster_->Seeds());
  for (int i = 0; i < 30; ++i) {
    const std::string key = "playUser_" + std::to_string(i);
    ASSERT_FALSE(Client()->Do({"ZADD", key, "2", "b"}).err) << key;
    // Read back through cluster_ and not through Client(), so that the client's own routing is not
    // what confirms its write.
    auto [score, serr] = cluster_->CommandForKey(key, {"ZSCORE", key, "b"});
    ASSERT_FALSE(serr) << serr.Text();
    EXPECT_EQ(score.str, "2") << key;
  }
  EXPECT_TRUE(Covered());

  ASSERT_FALSE(Init(single_->Address(), "", 0, 0, 2));
  ASSERT_FALSE(Client()->Do({"ZADD", "playUser_1", "3", "c"}).err);
  auto [back, berr] = single_->Command({"ZSCORE", "playUser_1", "c"});
  ASSERT_FALSE(berr) << berr.Text();
  EXPECT_EQ(back.str, "3");
}

TEST_F(HolderClusterTest, FailedProofKeepsThePreviousClient) {
  auto [partial, perr] = testsupport::StartClusterNode();
  ASSERT_FALSE(perr) << perr.Text();
  // Slots 0 to 100 inclusive are 101, the count that the case with unserved slots expects in its
  // error text.
  ASSERT_FALSE(partial->Command({"CLUSTER", "ADDSLOTSRANGE", "0", "100"}).err);

  struct Case {
    std::string name;
    std::vector<std::string> seeds;
    std::int64_t db;
    Kind kind;
    std::string text;  // part of the error text
  };
  // The text tells apart rows that share a kind: two of them expect kInvalid and two kNotReady.
  const Case cases[] = {
      {"database other than 0", cluster_->Seeds(), 3, Kind::kInvalid, "db is 3"},
      {"no seed answers", {"127.0.0.1:1"}, 0, Kind::kUnavailable, "127.0.0.1:1"},
      {"a seed that is no cluster node", {single_->Address()}, 0, Kind::kNotReady, "cluster support disabled"},
      {"slots left unserved", {partial->Address()}, 0, Kind::kNotReady, "101 of 16384 slots served"},
      {"a bad seed address", {"no-port"}, 0, Kind::kInvalid, "missing port"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(Init(single_->Address(), "", 0, 0, 2));
    const auto before = Client();
    const errors::Error err = Init("", "", c.db, 0, 2, c.seeds);
    EXPECT_EQ(err.kind(), c.kind) << c.name << ": " << err.Text();
    EXPECT_NE(err.Text().find(c.text), std::string::npos) << c.name << ": " << err.Text();
    // Compares pointers: the very same client must still be current, not a new one with equal
    // settings.
    EXPECT_EQ(Client(), before) << c.name;
  }
}

TEST_F(HolderClusterTest, ASlotNobodyServesTurnsCoveredOffUntilItIsServedAgain) {
  ASSERT_FALSE(InitCluster());
  const std::string key = "playUser_orphan";
  const std::string slot = std::to_string(KeySlot(key));
  // Looked up while the slot still has an owner; the same node is given the slot back further
  // down.
  auto [owner, oerr] = cluster_->MasterOfKey(key);
  ASSERT_FALSE(oerr) << oerr.Text();
  // DELSLOTS changes only the view of the node that receives it, so every seed has to be told, not
  // just the owner.
  for (const auto& seed : cluster_->Seeds()) {
    ASSERT_FALSE(cluster_->Command(seed, {"CLUSTER", "DELSLOTS", slot}).err) << seed;
  }
  ASSERT_TRUE(UnassignedEverywhere(slot));
  // Map reads after failures come at most every 100 ms: the tries go on until one has read it.
  errors::Error err;
  EXPECT_TRUE(testsupport::Eventually([&] {
    err = Client()->Do({"ZADD", key, "1", "a"}).err;
    // Both must hold in the same try: the write fails with a retryable error, and the client has
    // noticed the gap.
    return err.Retryable() && !Covered();
  }, 30s)) << "the refreshed map leaves the slot unserved: " << err.Text();

  ASSERT_FALSE(cluster_->Command(owner, {"CLUSTER", "ADDSLOTS", slot}).err);
  errors::Error last = err;
  testsupport::Eventually(
      [&] {
        last = Client()->Do({"ZADD", key, "1", "a"}).err;
        // Also stops on an error that is not retryable, so that such a failure shows at once and
        // not after 60 s; the check of last below decides the outcome.
        return !last || !last.Retryable();
      },
      60s);
  EXPECT_FALSE(last) << last.Text();
  EXPECT_TRUE(Covered());
}

}  // namespace
}  // namespace redis
