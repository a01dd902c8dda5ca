// A Redis Cluster master cut from the worker and from every other node, so
// that its replica is promoted. The victim is the one node the cluster knows
// by an address of its own (127.0.0.2), so rules in the servers' namespace on
// that address stop everything it sends and everything sent to it: its bus
// links and its replica's link as well as the worker's commands. The worker
// reaches each node through the namespace helper's relays at the address the
// cluster gives it, so the cut is between the relays. The test's own
// connections reach the victim on 127.0.0.1, which no rule touches: that is
// how the test reads what the cut master holds.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/netns/fault.h"
#include "testing/netns/netns.h"
#include "testing/redis/redis_cluster.h"
#include "testing/stack/stack.h"
#include "testing/wait/eventually.h"
#include "tests/e2e/netfault_support.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr char kVictimHost[] = "127.0.0.2";

std::string HostOf(const std::string& address) { return address.substr(0, address.rfind(':')); }

std::set<std::string> KeysAt(const RedisCluster& cluster, const std::string& address) {
  std::set<std::string> out;
  auto [reply, err] = cluster.Command(address, {"KEYS", "*"});
  for (const auto& key : reply.elements) out.insert(key.str);
  return out;
}

// Every key on the masters the node at seen_from names.
std::set<std::string> ClusterKeys(const RedisCluster& cluster, const std::string& seen_from) {
  std::set<std::string> out;
  auto [nodes, err] = cluster.NodesSeenFrom(seen_from);
  for (const auto& node : nodes) {
    if (!node.master || node.failed || node.slots == 0) continue;
    out.merge(KeysAt(cluster, node.address));
  }
  return out;
}

bool IsMaster(const RedisCluster& cluster, const std::string& address) {
  auto [role, err] = cluster.Command(address, {"ROLE"});
  return !err && !role.elements.empty() && role.elements[0].str == "master";
}

// ZADD and EXPIRE the node has executed (commands it refused are not counted).
long long Writes(const RedisCluster& cluster, const std::string& address) {
  auto [info, err] = cluster.Command(address, {"INFO", "commandstats"});
  if (err) return -1;
  long long n = 0;
  for (const std::string command : {"zadd", "expire"}) {
    const std::string head = "cmdstat_" + command + ":calls=";
    const auto at = info.str.find(head);
    if (at != std::string::npos) n += std::atoll(info.str.c_str() + at + head.size());
  }
  return n;
}

// The victim's replica is promoted while the stream runs: the worker follows
// it soon after, and nothing is lost but what Redis itself lost. Replication
// is asynchronous: a write the master acknowledged just before the cut may
// not have reached its replica, and the promotion drops it. The worker was
// told it was done and committed its offset, so it cannot send it again;
// those writes are counted and printed, the test does not fail on them, and
// every key missing at the end must be one of them.
TEST(NetfaultCluster, MasterCutFromTheOtherNodesIsFollowedToItsPromotedReplica) {
  auto [ns, nerr] = Wire();
  ASSERT_FALSE(nerr) << nerr.Text();  // no namespaces: the suite fails, it does not pass empty
  // One command at a time, and a round trip per master for a batch: each
  // mode on a cluster and a stack of its own. The pipelined worker may have
  // recorded the whole stream by the cut, so more comes after it.
  struct Mode {
    const char* name;
    std::string document;  // appended to the configuration document
    int after_cut;         // messages produced once the master is cut
  };
  const Mode modes[] = {
      {"one command at a time", "", 0},
      {"pipelined", "recorder:\n  pipeline: true\n", 6000},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    RedisClusterOptions options;
    options.first_node_host = kVictimHost;
    auto [cluster, cerr] = RedisCluster::Start(options);
    ASSERT_FALSE(cerr) << cerr.Text();
    for (const auto& seed : cluster->Seeds()) {
      const std::string host = HostOf(seed);
      ASSERT_FALSE(host == "127.0.0.1" ? ns->Forward(PortOf(seed)) : ns->ForwardHost(host, PortOf(seed)));
    }
    const std::string victim = cluster->Seeds().front();
    ASSERT_EQ(HostOf(victim), kVictimHost);
    auto [masters, merr] = cluster->Masters();
    ASSERT_FALSE(merr) << merr.Text();
    ASSERT_TRUE(std::any_of(masters.begin(), masters.end(), [&](const auto& m) { return m.address == victim; }))
        << "the node on its own address is no master";
    auto [replica_node, rerr] = cluster->ReplicaOf(victim);
    ASSERT_FALSE(rerr) << rerr.Text();
    const std::string replica = replica_node.address;
    std::string witness;  // a master that stays on the majority's side
    for (const auto& m : masters) {
      if (m.address != victim) witness = m.address;
    }

    Site site(*ns);
    const auto prepared = site.Prepare();
    ASSERT_FALSE(prepared) << prepared.Text();
    StackSettings settings;
    settings.redis_cluster = cluster->Seeds();
    settings.extra = mode.document;
    site.Publish(settings);
    site.Start();
    ASSERT_TRUE(site.worker->WaitForStdout("kafka consumer rebalance", 60s)) << site.worker->Stdout();
    HealthWatch health(site.admin);
    constexpr int kBeforeCut = 6000;
    const int messages = kBeforeCut + mode.after_cut;
    ASSERT_FALSE(site.stack.Produce(Messages("p", kBeforeCut)));
    ASSERT_TRUE(Eventually([&] { return ClusterKeys(*cluster, witness).size() >= 2 * 300; }, 60s))
        << site.worker->Stdout();

    auto [fault, ferr] = Fault::Rules(ns->TestSide(), {{"output", std::string("ip saddr ") + kVictimHost + " drop"},
                                                       {"output", std::string("ip daddr ") + kVictimHost + " drop"}});
    ASSERT_FALSE(ferr) << ferr.Text();
    const auto cut = Clock::now();
    if (mode.after_cut > 0) {
      std::vector<std::string> more;
      for (int i = kBeforeCut; i < messages; ++i) more.push_back(Message("p", i));
      ASSERT_FALSE(site.stack.Produce(more));
    }
    const std::string outage = "playuser redis unreachable, retrying ";
    double to_first_line = NAN;  // none when the promotion came before the command in flight timed out

    // Until the replica is a master: what it holds, frozen since the cut, and
    // the writes it has executed. A snapshot counts when the replica was still
    // one after it was taken. While the worker has logged its outage and the
    // replica is not yet promoted, no write of the victim's slots can succeed,
    // so /readyz must say so.
    std::set<std::string> on_replica;
    long long writes_before = -1;
    int readyz_down = 0;
    int readyz_asked = 0;
    Clock::time_point promoted{};
    ASSERT_TRUE(Eventually([&] {
      if (IsMaster(*cluster, replica)) {
        promoted = Clock::now();
        return true;
      }
      std::set<std::string> keys = KeysAt(*cluster, replica);
      const long long writes = Writes(*cluster, replica);
      const bool logged = site.worker->Stdout().find(outage) != std::string::npos;
      if (logged && std::isnan(to_first_line)) to_first_line = Seconds(Clock::now() - cut);
      const auto ready = logged ? site.Probe("/readyz") : HttpReply{};
      if (IsMaster(*cluster, replica)) return false;  // promoted meanwhile: the next round sees it
      on_replica = std::move(keys);
      writes_before = writes;
      if (logged) {
        ++readyz_asked;
        if (ready.status == 503 && ready.body == "redis is down: unreachable\n") ++readyz_down;
      }
      return false;
    }, 120s)) << "the replica was not promoted\n" << site.worker->Stdout();
    ASSERT_GE(writes_before, 0) << "the replica was promoted before the test saw it a replica";
    const double to_promotion = Seconds(promoted - cut);

    // The worker's first write the new master executes.
    ASSERT_TRUE(Eventually([&] { return Writes(*cluster, replica) > writes_before; }, 60s)) << site.worker->Stdout();
    const double to_follow = Seconds(Clock::now() - promoted);
    EXPECT_LE(to_follow, 1.5) << site.worker->Stdout();

    // What the cut master holds and its replica had not received.
    const std::set<std::string> on_victim = KeysAt(*cluster, victim);
    std::set<std::string> unreplicated;
    std::set_difference(on_victim.begin(), on_victim.end(), on_replica.begin(), on_replica.end(),
                        std::inserter(unreplicated, unreplicated.end()));

    constexpr auto kLasts = 20s;
    std::this_thread::sleep_until(cut + kLasts);  // the fault lasts its time
    ASSERT_FALSE(fault->Heal());
    const auto converged = cluster->WaitConverged();
    ASSERT_FALSE(converged) << converged.Text() << "\nthe old master: "
                            << cluster->Command(victim, {"INFO", "replication"}).value.str;
    EXPECT_FALSE(IsMaster(*cluster, victim)) << "the old master did not rejoin as a replica";

    // Every message recorded, but for what the promotion dropped.
    std::vector<std::string> expected;
    for (int i = 0; i < messages; ++i) {
      for (auto& key : KeysOf("p", i)) expected.push_back(std::move(key));
    }
    const auto missing = [&] {
      const std::set<std::string> keys = ClusterKeys(*cluster, witness);
      std::vector<std::string> out;
      for (const auto& key : expected) {
        if (!keys.contains(key)) out.push_back(key);
      }
      return out;
    };
    const auto lost_by_worker = [&] {
      const auto gone = missing();
      return std::count_if(gone.begin(), gone.end(), [&](const auto& key) { return !unreplicated.contains(key); });
    };
    EXPECT_TRUE(Eventually([&] { return lost_by_worker() == 0 && site.Recorded() >= messages; }, 300s))
        << lost_by_worker() << " keys missing that the old master never held\n" << site.worker->Stdout();
    const std::size_t dropped_by_promotion = missing().size();

    // Outage lines by the rule: each ended, the first one's reason unreachable
    // (unless the promotion came before the command in flight timed out, and
    // then there is none), and a master not yet told of the promotion may
    // refuse once after it: at most one short outage per other master.
    const std::string out = site.worker->Stdout();
    const std::vector<LoggedOutage> outages = Outages(out);
    const std::set<std::string> settling = {"unreachable", "clusterdown", "redirect"};
    EXPECT_LE(outages.size(), masters.size()) << out;
    for (std::size_t i = 0; i < outages.size(); ++i) {
      EXPECT_TRUE(outages[i].ended) << "an outage without a recovery line\n" << out;
      ASSERT_FALSE(outages[i].reasons.empty()) << "a recovery line without an outage line\n" << out;
      if (i == 0) {
        EXPECT_EQ(outages[i].reasons.front(), "unreachable") << out;
      }
      for (const std::string& reason : outages[i].reasons) EXPECT_TRUE(settling.contains(reason)) << reason << "\n" << out;
    }
    EXPECT_EQ(readyz_down, readyz_asked) << "/readyz not 503 during the outage";
    EXPECT_TRUE(Eventually([&] { return site.Probe("/readyz").status == 200; }, 30s)) << site.Probe("/readyz").body;
    EXPECT_EQ(site.Metric("tablemates_redis_up"), 1);
    EXPECT_EQ(health.Late(), 0) << "of " << health.Asked() << " /healthz, slowest " << health.Slowest() << " s";
    const double redelivered = site.Recorded() - messages;
    EXPECT_GE(redelivered, 0);
    std::printf(
        "%s, cluster master cut from the other nodes too for %lld s: replica promoted %.2f s after the cut, the worker's "
        "first write on it %.2f s after the promotion; first line after %.2f s, %zu outage(s), /readyz 503 in %d of %d probes during it; "
        "0 lost by the worker, %.0f redelivered; %zu key(s) the old master held that its replica lacked, %zu of them "
        "missing at the end (acknowledged, not replicated); /healthz slowest %.3f s of %d\n",
        mode.name, static_cast<long long>(kLasts.count()), to_promotion, to_follow, to_first_line, outages.size(), readyz_down,
        readyz_asked, redelivered, unreplicated.size(), dropped_by_promotion, health.Slowest(), health.Asked());
    site.worker->Signal(SIGINT);
    EXPECT_EQ(site.worker->Wait(30s), 0);

  }
}

}  // namespace
}  // namespace e2e
