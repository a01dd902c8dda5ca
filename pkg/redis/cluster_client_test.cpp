#include "pkg/redis/cluster_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <string_view>
#include <span>
#include <thread>

#include "pkg/redis/held_connections.h"
#include "pkg/redis/reason.h"
#include "pkg/redis/slot.h"
#include "testing/redis/redis_cluster.h"
#include "testing/wait/eventually.h"

namespace redis {
namespace {

using errors::Kind;
using testsupport::RedisCluster;
using namespace std::chrono_literals;

std::shared_ptr<ClusterClient> Connect(const RedisCluster& cluster, ClusterCounters& counters,
                                       std::string password,
                                       std::chrono::milliseconds map_refresh_interval = std::chrono::milliseconds(-1)) {
  Options options;
  options.cluster = cluster.Seeds();
  options.password = std::move(password);
  options.read_timeout = 2s;
  options.map_refresh_interval = map_refresh_interval;
  auto [client, err] = ClusterClient::Make(std::move(options), counters);
  EXPECT_FALSE(err) << err.Text();
  return client;
}

// A failed start is recorded here, and the callers' null check then ends the test.
std::unique_ptr<RedisCluster> StartCluster(std::string password = "") {
  testsupport::RedisClusterOptions options;
  options.password = std::move(password);
  auto [cluster, err] = RedisCluster::Start(options);
  EXPECT_FALSE(err) << err.Text();
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied.
  return std::move(cluster);
}

// Sends until the command goes through; every failure on the way must be one
// that passes. False when a final error came or the bound ran out.
bool SendUntilDone(ClusterClient& client, std::initializer_list<std::string_view> args,
                   std::string* failures = nullptr) {
  bool refused = false;
  const bool done = testsupport::Eventually(
      [&] {
        if (refused) return true;
        auto [reply, err] = client.Do(args);
        if (!err) return true;
        if (failures != nullptr) failures->append(err.Text()).append("\n");
        refused = !err.Retryable();
        return refused;
      },
      90s);
  return done && !refused;
}

// One round trip of "ZADD keys[i] score+i m" for every key.
errors::Result<std::size_t> SendZadds(ClusterClient& client, const std::vector<std::string>& keys, int score,
                                      std::vector<errors::Error>& replies) {
  std::vector<std::vector<std::string>> owned;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    owned.push_back({"ZADD", keys[i], std::to_string(score + static_cast<int>(i)), "m"});
  }
  std::vector<std::vector<std::string_view>> views;
  for (const auto& c : owned) views.emplace_back(c.begin(), c.end());
  std::vector<std::span<const std::string_view>> commands;
  for (const auto& v : views) commands.emplace_back(v);
  return client.SendMany(commands, replies);
}

// Returns -1 when the reply is not a string, as for a missing member; the scores written in these
// tests are positive.
double Score(const RedisCluster& cluster, const std::string& key, const std::string& member) {
  auto [reply, err] = cluster.CommandForKey(key, {"ZSCORE", key, member});
  EXPECT_FALSE(err) << key << ": " << err.Text();
  return reply.type == testsupport::RedisReply::Type::kString ? std::stod(reply.str) : -1;
}

// The slot of key, its master and another master to move it to.
struct SlotMove {
  int slot = 0;
  std::string from;
  std::string to;
};

SlotMove PlanMove(const RedisCluster& cluster, const std::string& key) {
  SlotMove move{KeySlot(key), {}, {}};
  auto [from, ferr] = cluster.MasterOfSlot(move.slot);
  EXPECT_FALSE(ferr) << ferr.Text();
  auto [masters, merr] = cluster.Masters();
  EXPECT_FALSE(merr) << merr.Text();
  // ASSERT macros need a function returning void, so the failure is added by hand. The destination
  // stays empty, which the callers assert on.
  if (masters.size() < 2) {
    ADD_FAILURE() << "fewer than two masters";
    return move;
  }
  move.from = from;
  // If the slot's master is the first listed, the second is the destination; otherwise the first
  // is.
  move.to = masters[0].address == from ? masters[1].address : masters[0].address;
  return move;
}

TEST(ClusterClientTest, ProvesAndRoutesEveryKeyToItsMaster) {
  auto cluster = StartCluster("s3cret");
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;

  auto without_password = Connect(*cluster, counters, "");
  const errors::Error refused = without_password->Prove();
  EXPECT_TRUE(refused.Retryable()) << refused.Text();
  EXPECT_NE(refused.Text().find("NOAUTH"), std::string::npos) << refused.Text();

  auto client = Connect(*cluster, counters, "s3cret");
  ASSERT_FALSE(client->Prove());
  EXPECT_TRUE(client->Covered());
  auto [masters, merr] = cluster->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  std::set<std::string> want;
  for (const auto& m : masters) want.insert(m.address);
  const std::vector<std::string> got_masters = client->Masters();
  EXPECT_EQ(std::set<std::string>(got_masters.begin(), got_masters.end()), want);

  std::map<std::string, int> per_master;
  for (int i = 0; i < 200; ++i) {
    const std::string key = "playUser_" + std::to_string(i);
    auto [reply, err] = client->Do({"ZADD", key, "7", "friend"});
    ASSERT_FALSE(err) << key << ": " << err.Text();
    auto [owner, oerr] = cluster->MasterOfKey(key);
    ASSERT_FALSE(oerr) << oerr.Text();
    auto [score, serr] = cluster->Command(owner, {"ZSCORE", key, "friend"});
    ASSERT_FALSE(serr) << key << " is not on its master " << owner << ": " << serr.Text();
    EXPECT_EQ(score.str, "7") << key;
    ++per_master[owner];
  }
  EXPECT_EQ(per_master.size(), 3u) << "keys spread over every master";
  EXPECT_EQ(counters.Moved(), 0u);
  EXPECT_EQ(counters.Ask(), 0u);
  EXPECT_EQ(counters.Refreshes(), 1u) << "one map read by the proof, none after";
}

TEST(ClusterClientTest, AskGoesToTheImportingNodeOnceAndMovedUpdatesTheMap) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "", 0ms);  // every MOVED refreshes the map
  ASSERT_FALSE(client->Prove());

  const std::string key = "playUser_ask";
  const auto [slot, from, to] = PlanMove(*cluster, key);
  ASSERT_FALSE(to.empty());
  ASSERT_FALSE(cluster->Command(from, {"ZADD", "{playUser_ask}old", "1", "x"}).err);

  // While the slot migrates, a key its owner does not hold is asked for on the importing node.
  ASSERT_FALSE(cluster->BeginSlotMove(slot, to));
  for (const std::string& k : {key, std::string("{playUser_ask}new")}) {
    auto [reply, err] = client->Do({"ZADD", k, "1", "y"});
    ASSERT_FALSE(err) << k << ": " << err.Text();
  }
  auto [old_key, oerr] = client->Do({"ZADD", "{playUser_ask}old", "2", "x"});
  ASSERT_FALSE(oerr) << oerr.Text();
  EXPECT_EQ(counters.Ask(), 2u) << "each new key asked for once, the map left as it was";
  EXPECT_EQ(counters.Moved(), 0u);
  EXPECT_EQ(counters.Refreshes(), 1u);
  auto [on_to, terr] = cluster->Command(to, {"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)});
  ASSERT_FALSE(terr) << terr.Text();
  EXPECT_EQ(on_to.integer, 2) << "the new keys landed on the importing node";
  auto [on_from, ferr2] = cluster->Command(from, {"ZSCORE", "{playUser_ask}old", "x"});
  ASSERT_FALSE(ferr2) << ferr2.Text();
  EXPECT_EQ(on_from.str, "2") << "a key the owner holds stays there";

  // Once the slot moved, the old owner answers MOVED: counted once, then the map knows.
  ASSERT_FALSE(cluster->EndSlotMove(slot, to));
  for (int i = 0; i < 3; ++i) {
    auto [reply, err] = client->Do({"ZADD", key, std::to_string(10 + i), "y"});
    ASSERT_FALSE(err) << err.Text();
  }
  EXPECT_EQ(counters.Moved(), 1u);
  EXPECT_EQ(counters.Refreshes(), 2u);
  auto [score, serr] = cluster->Command(to, {"ZSCORE", key, "y"});
  ASSERT_FALSE(serr) << serr.Text();
  EXPECT_EQ(score.str, "12");
  EXPECT_EQ(Score(*cluster, "{playUser_ask}old", "x"), 2);
}

// MOVED patches the map for its slot: with refreshes held back, each moved
// slot costs one redirection, and the next command goes to the new owner.
TEST(ClusterClientTest, MovedPatchesItsSlotWithoutAFullRefresh) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "", 1h);
  ASSERT_FALSE(client->Prove());

  std::vector<std::pair<std::string, SlotMove>> moves;
  std::set<int> slots;
  for (int i = 0; moves.size() < 4; ++i) {
    const std::string key = "playUser_moved" + std::to_string(i);
    if (!slots.insert(KeySlot(key)).second) continue;
    moves.emplace_back(key, PlanMove(*cluster, key));
    ASSERT_FALSE(moves.back().second.to.empty());
  }
  for (const auto& [key, move] : moves) {
    ASSERT_FALSE(cluster->BeginSlotMove(move.slot, move.to));
    ASSERT_FALSE(cluster->EndSlotMove(move.slot, move.to));
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& [key, move] : moves) {
      auto [reply, err] = client->Do({"ZADD", key, std::to_string(round), "x"});
      ASSERT_FALSE(err) << key << ": " << err.Text();
    }
  }
  EXPECT_EQ(counters.Moved(), moves.size()) << "one redirection per moved slot, none in the second round";
  EXPECT_EQ(counters.Refreshes(), 1u) << "the proof's only";
  for (const auto& [key, move] : moves) {
    auto [score, err] = cluster->Command(move.to, {"ZSCORE", key, "x"});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(score.str, "1") << key;
  }
}

// Two masters that each say the other owns a slot: the client follows a few
// redirections, then hands back a failure to wait out, reason "redirect".
TEST(ClusterClientTest, RedirectionLoopIsWaitedOutAsARedirect) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "");
  ASSERT_FALSE(client->Prove());
  const std::string key = "playUser_loop";
  const auto [slot, from, to] = PlanMove(*cluster, key);
  ASSERT_FALSE(to.empty());
  auto [nodes, nerr] = cluster->Nodes();
  ASSERT_FALSE(nerr) << nerr.Text();
  std::string to_id;
  for (const auto& n : nodes) {
    if (n.address == to) to_id = n.id;
  }
  ASSERT_FALSE(to_id.empty());
  // Only the owner hears that the slot is elsewhere; the other still sends it back.
  ASSERT_FALSE(cluster->Command(from, {"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", to_id}).err);

  auto [reply, err] = client->Do({"ZADD", key, "1", "x"});
  EXPECT_EQ(err.kind(), Kind::kNotReady) << err.Text();
  EXPECT_TRUE(err.Retryable());
  EXPECT_EQ(ErrorReason(err), "redirect") << err.Text();
  EXPECT_TRUE(err.Text().starts_with("MOVED ")) << err.Text();
  EXPECT_GE(counters.Moved(), 2u);
}

// A killed master whose replica has taken over: the first command after the
// promotion finds the new owner through the refresh its failure makes, and
// goes there at once.
TEST(ClusterClientTest, CommandGoesAtOnceToTheReplicaPromotedInPlaceOfAKilledMaster) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "");
  ASSERT_FALSE(client->Prove());
  const std::string key = "playUser_promoted";
  auto [owner, oerr] = cluster->MasterOfKey(key);
  ASSERT_FALSE(oerr) << oerr.Text();
  auto [replica, rerr] = cluster->ReplicaOf(owner);
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_FALSE(client->Do({"ZADD", key, "1", "a"}).err);
  EXPECT_FALSE(client->AwaitsFailover());

  ASSERT_FALSE(cluster->Kill(owner));
  // Long before the node time-out has passed: the master is gone, its replica not yet promoted.
  auto [lost, lerr] = client->Do({"ZADD", key, "2", "b"});
  ASSERT_TRUE(lerr.kind() == Kind::kUnavailable || lerr.kind() == Kind::kClosed) << lerr.Text();
  EXPECT_TRUE(client->AwaitsFailover());

  ASSERT_FALSE(cluster->WaitConverged());
  auto [promoted, perr] = cluster->MasterOfKey(key);
  ASSERT_FALSE(perr) << perr.Text();
  ASSERT_EQ(promoted, replica.address);
  auto [reply, err] = client->Do({"ZADD", key, "3", "c"});
  EXPECT_FALSE(err) << "the first try after the promotion: " << err.Text();
  EXPECT_FALSE(client->AwaitsFailover());
  EXPECT_EQ(Score(*cluster, key, "c"), 3);
}

// Many commands: each master's in order on one connection, a reply about
// the key in its place, and the redirected ones followed in command order,
// so the later score of a key is the one that stays.
TEST(ClusterClientTest, SendManyRoutesEachCommandAndFollowsRedirectionsInOrder) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "");
  ASSERT_FALSE(client->Prove());
  const std::string key = "playUser_many";
  const auto [slot, from, to] = PlanMove(*cluster, key);
  ASSERT_FALSE(to.empty());
  ASSERT_FALSE(cluster->CommandForKey("playUser_text", {"SET", "playUser_text", "t"}).err);
  ASSERT_FALSE(cluster->BeginSlotMove(slot, to));

  std::vector<std::vector<std::string>> owned;
  for (int i = 0; i < 30; ++i) owned.push_back({"ZADD", "playUser_" + std::to_string(i), std::to_string(i), "m"});
  owned.insert(owned.begin() + 5, {"ZADD", key, "1", "y"});
  owned.insert(owned.begin() + 10, {"ZADD", "playUser_text", "1", "y"});
  owned.insert(owned.begin() + 20, {"ZADD", key, "2", "y"});
  std::vector<std::vector<std::string_view>> views;
  for (const auto& c : owned) views.emplace_back(c.begin(), c.end());
  std::vector<std::span<const std::string_view>> commands;
  for (const auto& v : views) commands.emplace_back(v);

  std::vector<errors::Error> replies;
  auto [answered, err] = client->SendMany(commands, replies);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(answered, commands.size());
  ASSERT_EQ(replies.size(), commands.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i == 10) {
      EXPECT_EQ(replies[i].kind(), Kind::kReply) << replies[i].Text();
    } else {
      EXPECT_FALSE(replies[i]) << i << ": " << replies[i].Text();
    }
  }
  EXPECT_EQ(counters.Ask(), 2u) << "each ZADD of the migrating key asked for once";
  auto [on_to, terr] = cluster->Command(to, {"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)});
  ASSERT_FALSE(terr) << terr.Text();
  EXPECT_EQ(on_to.integer, 1) << "the key landed on the importing node";
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Score(*cluster, "playUser_" + std::to_string(i), "m"), i) << i;

  ASSERT_FALSE(cluster->EndSlotMove(slot, to));
  EXPECT_EQ(Score(*cluster, key, "y"), 2) << "the later score stays";
  const std::string_view again[] = {"ZADD", key, "3", "y"};
  const std::span<const std::string_view> one[] = {again};
  replies.clear();
  auto [n, aerr] = client->SendMany(one, replies);
  ASSERT_FALSE(aerr) << aerr.Text();
  EXPECT_EQ(n, 1u);
  EXPECT_FALSE(replies.at(0)) << replies[0].Text();
  EXPECT_EQ(counters.Moved(), 1u);
  EXPECT_EQ(Score(*cluster, key, "y"), 3);
}

// One master dead while the others answer: the replies of those are used as
// they came, and only the dead one's commands go again through Do, whose
// failure ends the call at the first of them.
TEST(ClusterClientTest, SendManyKeepsTheRepliesOfTheMastersThatAnswerWhenOneIsDead) {
  testsupport::RedisClusterOptions options;
  options.replicas = 0;
  options.node_timeout = 10min;  // the others keep serving: nobody flags the dead one
  auto [cluster, cerr] = RedisCluster::Start(options);
  ASSERT_FALSE(cerr) << cerr.Text();
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "");
  ASSERT_FALSE(client->Prove());

  std::vector<std::string> keys;
  std::vector<std::string> owners;
  for (int i = 0; i < 30; ++i) {
    keys.push_back("playUser_dead_" + std::to_string(i));
    auto [owner, oerr] = cluster->MasterOfKey(keys.back());
    ASSERT_FALSE(oerr) << oerr.Text();
    owners.push_back(owner);
  }
  const auto send = [&](int score, std::vector<errors::Error>& replies) {
    return SendZadds(*client, keys, score, replies);
  };
  std::vector<errors::Error> replies;
  auto [all, aerr] = send(0, replies);  // every master's pool now holds a connection that served
  ASSERT_FALSE(aerr) << aerr.Text();
  ASSERT_EQ(all, keys.size());

  // The master whose first command comes last, so that commands of the
  // others come before and after it.
  std::map<std::string, std::size_t> first;
  for (std::size_t i = 0; i < owners.size(); ++i) first.emplace(owners[i], i);
  ASSERT_EQ(first.size(), 3u);
  const auto dead = std::max_element(first.begin(), first.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  ASSERT_GT(dead->second, 0u);
  ASSERT_FALSE(cluster->Kill(dead->first));

  // The second round trip while a fail-over is awaited: on connections of
  // their own, the same outcome.
  for (const int score : {100, 200}) {
    SCOPED_TRACE(score);
    replies.clear();
    auto [answered, err] = send(score, replies);
    ASSERT_TRUE(err) << "the dead master's first command has no reply";
    EXPECT_TRUE(err.Retryable()) << err.Text();
    EXPECT_EQ(answered, dead->second);
    ASSERT_EQ(replies.size(), dead->second);
    for (const auto& reply : replies) EXPECT_FALSE(reply) << reply.Text();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (owners[i] != dead->first) {
        EXPECT_EQ(Score(*cluster, keys[i], "m"), score + static_cast<int>(i)) << keys[i];
      }
    }
    EXPECT_TRUE(client->AwaitsFailover()) << "the others' replies do not end the wait";
  }
}

// A killed master whose replica has taken over: the round trip after the
// promotion, made while the fail-over is awaited, reaches every key, and
// ends the wait.
TEST(ClusterClientTest, SendManyAfterAPromotionReachesTheReplicaInPlaceOfTheKilledMaster) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "");
  ASSERT_FALSE(client->Prove());
  std::vector<std::string> keys;
  for (int i = 0; i < 30; ++i) keys.push_back("playUser_promoted_many_" + std::to_string(i));
  const auto send = [&](int score, std::vector<errors::Error>& replies) {
    return SendZadds(*client, keys, score, replies);
  };
  std::vector<errors::Error> replies;
  ASSERT_FALSE(send(0, replies).err);
  auto [owner, oerr] = cluster->MasterOfKey(keys[0]);
  ASSERT_FALSE(oerr) << oerr.Text();
  auto [replica, rerr] = cluster->ReplicaOf(owner);
  ASSERT_FALSE(rerr) << rerr.Text();

  ASSERT_FALSE(cluster->Kill(owner));
  replies.clear();
  auto [lost, lerr] = send(100, replies);
  ASSERT_TRUE(lerr) << "the killed master's commands have no reply";
  EXPECT_TRUE(lerr.Retryable()) << lerr.Text();
  EXPECT_TRUE(client->AwaitsFailover());

  ASSERT_FALSE(cluster->WaitConverged());
  auto [promoted, perr] = cluster->MasterOfKey(keys[0]);
  ASSERT_FALSE(perr) << perr.Text();
  ASSERT_EQ(promoted, replica.address);
  replies.clear();
  auto [answered, err] = send(200, replies);
  EXPECT_FALSE(err) << "the first round trip after the promotion: " << err.Text();
  EXPECT_EQ(answered, keys.size());
  for (const auto& reply : replies) EXPECT_FALSE(reply) << reply.Text();
  EXPECT_FALSE(client->AwaitsFailover());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(Score(*cluster, keys[i], "m"), 200 + static_cast<int>(i)) << keys[i];
  }
}

// Two callers sharing one connection per master, their commands naming the
// masters in opposite orders: a round trip holds a connection of every
// master at once, so out of one order each would wait for the other's
// (here for good).
TEST(ClusterClientTest, SendManyOfCallersSharingOneConnectionPerMasterGoesThrough) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  Options options;
  options.cluster = cluster->Seeds();
  options.pool_size = 1;
  options.pool_wait = 1h;
  auto [client, cerr] = ClusterClient::Make(std::move(options), counters);
  ASSERT_FALSE(cerr) << cerr.Text();
  ASSERT_FALSE(client->Prove());

  std::vector<std::string> keys;  // one per master
  std::set<std::string> owners;
  for (int i = 0; keys.size() < 3 && i < 100; ++i) {
    const std::string key = "playUser_order_" + std::to_string(i);
    auto [owner, oerr] = cluster->MasterOfKey(key);
    ASSERT_FALSE(oerr) << oerr.Text();
    if (owners.insert(owner).second) keys.push_back(key);
  }
  ASSERT_EQ(keys.size(), 3u);

  constexpr int kRounds = 200;
  const auto caller = [&](bool reversed, std::string member) {
    std::vector<std::string> order = keys;
    if (reversed) std::reverse(order.begin(), order.end());
    for (int round = 0; round < kRounds; ++round) {
      const std::string score = std::to_string(round);
      std::vector<std::array<std::string_view, 4>> views;
      for (const auto& key : order) views.push_back({"ZADD", key, score, member});
      std::vector<std::span<const std::string_view>> commands(views.begin(), views.end());
      std::vector<errors::Error> replies;
      auto [answered, err] = client->SendMany(commands, replies);
      ASSERT_FALSE(err) << err.Text();
      ASSERT_EQ(answered, commands.size());
    }
  };
  std::thread forward(caller, false, "f");
  std::thread backward(caller, true, "b");
  forward.join();
  backward.join();
  for (const auto& key : keys) {
    EXPECT_EQ(Score(*cluster, key, "f"), kRounds - 1) << key;
    EXPECT_EQ(Score(*cluster, key, "b"), kRounds - 1) << key;
  }
}

TEST(ClusterClientTest, HeldConnectionsAreOnePerMasterAndFreedForARedirection) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  Options options;
  options.cluster = cluster->Seeds();
  options.pool_size = 1;  // a redirection that waited for a held connection would time out
  options.pool_wait = 500ms;
  auto [client, cerr] = ClusterClient::Make(std::move(options), counters);
  ASSERT_FALSE(cerr) << cerr.Text();
  ASSERT_FALSE(client->Prove());

  HeldConnections held;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 60; ++i) {
      const std::string key = "playUser_" + std::to_string(i);
      auto [reply, err] = client->Do({"ZADD", key, "1", "x"}, &held);
      ASSERT_FALSE(err) << key << ": " << err.Text();
    }
  }
  EXPECT_EQ(client->OpenConnections(), 3);
  for (const std::string& master : client->Masters()) EXPECT_NE(held.For(master), nullptr) << master;

  const std::string key = "playUser_held";
  const auto [slot, from, to] = PlanMove(*cluster, key);
  ASSERT_FALSE(to.empty());
  ASSERT_FALSE(cluster->BeginSlotMove(slot, to));
  auto [asked, aerr] = client->Do({"ZADD", key, "1", "y"}, &held);
  ASSERT_FALSE(aerr) << aerr.Text();
  ASSERT_FALSE(cluster->EndSlotMove(slot, to));
  auto [moved, verr] = client->Do({"ZADD", key, "2", "y"}, &held);
  ASSERT_FALSE(verr) << verr.Text();
  EXPECT_EQ(counters.Ask(), 1u);
  EXPECT_EQ(counters.Moved(), 1u);
  auto [score, serr] = cluster->Command(to, {"ZSCORE", key, "y"});
  ASSERT_FALSE(serr) << serr.Text();
  EXPECT_EQ(score.str, "2");
}

TEST(ClusterClientTest, FailoverAndAKilledMasterAreWaitedOut) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "");
  ASSERT_FALSE(client->Prove());
  const std::string key = "playUser_failover";
  auto [owner, oerr] = cluster->MasterOfKey(key);
  ASSERT_FALSE(oerr) << oerr.Text();
  auto [replica, rerr] = cluster->ReplicaOf(owner);
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_FALSE(client->Do({"ZADD", key, "1", "a"}).err);

  // The demoted master answers MOVED to its former replica.
  ASSERT_FALSE(cluster->Failover(replica.address));
  std::string failures;
  ASSERT_TRUE(SendUntilDone(*client, {"ZADD", key, "2", "b"}, &failures)) << failures;
  EXPECT_GE(counters.Moved(), 1u);
  EXPECT_EQ(Score(*cluster, key, "a"), 1);

  // kill -9 of the new master: failures that pass until its replica is promoted.
  ASSERT_FALSE(cluster->Kill(replica.address));
  failures.clear();
  ASSERT_TRUE(SendUntilDone(*client, {"ZADD", key, "3", "c"}, &failures)) << failures;
  EXPECT_FALSE(failures.empty()) << "the dead master was tried";
  ASSERT_FALSE(cluster->WaitConverged());
  auto [promoted, perr] = cluster->MasterOfKey(key);
  ASSERT_FALSE(perr) << perr.Text();
  EXPECT_EQ(promoted, owner);
  EXPECT_EQ(Score(*cluster, key, "c"), 3);
  EXPECT_TRUE(client->Covered());
  const std::vector<std::string> masters = client->Masters();
  EXPECT_EQ(std::count(masters.begin(), masters.end(), replica.address), 0) << "the dead node left the map";
}

TEST(ClusterClientTest, WritersGoOnWhileSlotsAreResharded) {
  auto cluster = StartCluster();
  ASSERT_NE(cluster, nullptr);
  ClusterCounters counters;
  auto client = Connect(*cluster, counters, "");
  ASSERT_FALSE(client->Prove());
  auto [masters, merr] = cluster->Masters();
  ASSERT_FALSE(merr) << merr.Text();

  // Each writer adds a new member to one of its keys in turn: the keys stay
  // few, so the move's work does not grow with the stream.
  constexpr int kWriters = 4;
  constexpr int kKeysPerWriter = 500;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> writes{0};
  std::mutex mu;
  std::map<std::string, int> acknowledged;  // key -> members written
  std::string final_errors;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i % kKeysPerWriter);
        const std::string member = "m" + std::to_string(i);
        std::string failures;
        const bool done = SendUntilDone(*client, {"ZADD", key, "1", member}, &failures);
        std::lock_guard lock(mu);
        if (done) {
          ++acknowledged[key];
          ++writes;
        } else {
          final_errors += failures;
        }
      }
    });
  }
  const errors::Error reshard = cluster->Reshard(masters[0].address, masters[1].address, 3000);
  // Writers keep going a little after the move, on the map that follows it.
  const std::size_t at_end = writes.load();
  EXPECT_TRUE(testsupport::Eventually([&] { return writes.load() >= at_end + 1000; }, 60s));
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_FALSE(reshard) << reshard.Text();
  EXPECT_EQ(final_errors, "");
  EXPECT_GT(counters.Moved(), 0u);
  EXPECT_GT(counters.Refreshes(), 1u);
  for (const auto& [key, n] : acknowledged) {
    auto [card, err] = cluster->CommandForKey(key, {"ZCARD", key});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(card.integer, n) << key;
  }
}

}  // namespace
}  // namespace redis
