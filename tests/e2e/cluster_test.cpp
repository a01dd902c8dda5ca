// The worker on a real Redis Cluster (three masters, three replicas) while
// the cluster changes under a stream of keyed messages: a manual fail-over,
// a master killed, slots resharded or moved by hand, and hot reloads between
// one server and the cluster.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pkg/redis/slot.h"
#include "testing/http/http_get.h"
#include "testing/net/ports.h"
#include "testing/prometheus/exposition.h"
#include "testing/redis/redis_cluster.h"
#include "testing/stack/stack.h"
#include "testing/tls/test_pki.h"
#include "tests/e2e/two_user_stream.h"

namespace e2e {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Runs the worker process against a live cluster, disturbs the cluster while a Stream thread keeps
// producing numbered messages, then checks that the Redis keys of those messages exist. The
// ClusterWorker fixture owns the stack, the cluster and the worker, and holds the scenarios as
// methods, so that the plain and the pipelined fixtures run the same steps. A scenario starts the
// worker, waits until keys arrive, makes its change and lets more messages through. It then stops
// its stream, if it has one, before it compares message numbers with the keys found and reads the
// worker's counters and log lines.
constexpr int kPartitions = 4;

// Every key held by a running master of the cluster.
std::set<std::string> ClusterKeys(const RedisCluster& cluster) {
  // A set, so a key seen on two nodes, as can happen around a fail-over or a slot move, counts
  // once. Callers compare its size with a threshold.
  std::set<std::string> out;
  auto [masters, err] = cluster.Masters();
  for (const auto& m : masters) {
    const RedisServer* node = cluster.Node(m.address);
    // A killed master can still be listed by the others until its replica is promoted, so nodes
    // that are not running are skipped rather than queried.
    if (node != nullptr && node->Running()) out.merge(Keys(*node));
  }
  return out;
}

// The messages of [from, to) with a key missing from keys.
std::vector<int> Missing(const std::set<std::string>& keys, const std::string& tag, int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) {
    for (const auto& key : KeysOf(tag, i)) {
      // One absent key is enough to report the message, and the break keeps its index from being
      // added twice. The size of the result is therefore a count of messages, not of keys.
      if (!keys.contains(key)) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

std::optional<double> Scraped(const std::string& address, const std::string& series) {
  return Sample(Scrape(address), series);
}

// Keyed batches of messages on a thread of its own until stopped.
class Stream {
 public:
  Stream(Stack& stack, std::string tag) : stack_(stack), tag_(std::move(tag)) {
    // Started in the constructor body, when all the members that Run uses are already initialised.
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  // Stops producing; the error of a failed batch, if any.
  errors::Error Stop() {
    // Join comes before the read of err_, which is a plain field written by the producing thread;
    // only the join makes reading it here free of a race. Call this once: a second join on the
    // same thread would throw.
    thread_.request_stop();
    thread_.join();
    return err_;
  }
  // May be called while the thread runs. It counts whole batches that were accepted, so it moves
  // in steps of 20, and messages 0 up to but not including this number have been produced.
  int Produced() const { return produced_; }
  const std::string& Tag() const { return tag_; }

 private:
  void Run(std::stop_token stop) {
    constexpr int kBatch = 20;
    while (!stop.stop_requested()) {
      const int from = produced_;
      std::vector<std::pair<std::string, std::string>> batch;
      for (int i = from; i < from + kBatch; ++i) batch.emplace_back(tag_ + std::to_string(i), Message(tag_, i));
      // A failed batch ends the stream without advancing produced_, so its messages are not
      // expected on Redis. With produced_ at 40, a failure in 40 to 59 leaves the count at 40, and
      // Stop returns the error.
      if ((err_ = stack_.ProduceKeyed(batch))) return;
      produced_ = from + kBatch;
      std::this_thread::sleep_for(20ms);  // a steady stream rather than one burst
    }
  }

  Stack& stack_;
  const std::string tag_;
  std::atomic<int> produced_{0};
  errors::Error err_;
  // Declared last so that it is destroyed first: its destructor requests a stop and joins while
  // the fields used by Run still exist. This covers a test that leaves early on a failed assertion
  // without calling Stop.
  std::jthread thread_;
};

class ClusterWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = std::make_unique<Stack>(kPartitions);
    ASSERT_TRUE(stack_->Ready()) << stack_->Error();
    // Reads cluster_options_ here, so a derived fixture has to fill them in before it calls this
    // SetUp.
    auto [cluster, err] = RedisCluster::Start(cluster_options_);
    ASSERT_FALSE(err) << err.Text();
    cluster_ = std::move(cluster);
    admin_ = FreeLoopbackAddress();
  }

  void TearDown() override {
    // No worker exists when SetUp failed or the test ended before StartWorker. Otherwise every
    // test also checks that an interrupt leads to exit status 0 within 30 seconds.
    if (!worker_) return;
    worker_->Signal(SIGINT);
    EXPECT_EQ(worker_->Wait(30s), 0) << worker_->Stderr();
  }

  StackSettings OnCluster() const {
    StackSettings s;
    s.redis_cluster = {cluster_->Seeds()[0], cluster_->Seeds()[3]};  // two seeds are enough
    s.extra = recorder_section_;
    return s;
  }

  void FailoverMidStreamLosesNothing();
  void KilledMasterIsOneOutageAndLosesOnlyWhatReplicationHadNot();
  void ReshardingMidStreamLosesNothing();
  void NewKeyOfAMigratingSlotLandsOnTheImportingNode();

  // Has to be set before OnCluster builds the settings; PipelinedClusterWorker does so in its
  // constructor. Empty means that nothing is added.
  std::string recorder_section_;  // appended to the document by OnCluster

  void StartWorker(const StackSettings& settings) {
    // Published before the process starts, so that the worker finds this document at its first
    // load. The wait for the rebalance then holds back the test's messages until the consumer has
    // joined its group.
    stack_->Publish(settings);
    worker_ = stack_->StartWorker({{"TABLEMATES_ADMIN_ADDR", admin_}});
    ASSERT_TRUE(worker_->WaitForStdout("kafka consumer rebalance", 60s)) << worker_->Stdout();
  }

  // Waits until every message of the stream so far is on the cluster; the
  // indices still missing otherwise.
  std::vector<int> WaitAllRecorded(const Stream& stream, int produced) {
    // Overwritten by each poll, so after a timeout it holds the result of the last look and the
    // caller can report it.
    std::vector<int> missing;
    Eventually([&] {
      missing = Missing(ClusterKeys(*cluster_), stream.Tag(), 0, produced);
      return missing.empty();
    }, 120s);
    return missing;
  }

  // A series that is absent or cannot be read gives -1, which no counter can have, so checks such
  // as "== 0" or ">= 1" fail instead of passing by accident.
  double Counter(const std::string& series) { return Scraped(admin_, series).value_or(-1); }

  RedisClusterOptions cluster_options_;
  std::unique_ptr<Stack> stack_;
  std::unique_ptr<RedisCluster> cluster_;
  std::string admin_;
  std::unique_ptr<Process> worker_;
};

void ClusterWorker::FailoverMidStreamLosesNothing() {
  StartWorker(OnCluster());
  Stream stream(*stack_, "f");
  // Ensures that the worker is already writing to the cluster before the roles change; otherwise
  // it might first connect to the new layout and meet no redirection.
  ASSERT_TRUE(Eventually([&] { return ClusterKeys(*cluster_).size() >= 400; }, 60s)) << worker_->Stdout();

  auto [masters, merr] = cluster_->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  auto [replica, rerr] = cluster_->ReplicaOf(masters[0].address);
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_FALSE(cluster_->Failover(replica.address));
  // Taken after the fail-over call returned, so the next 400 messages, 20 batches, are all
  // produced after it.
  const int at_failover = stream.Produced();
  ASSERT_TRUE(Eventually([&] { return stream.Produced() >= at_failover + 400; }, 60s));
  ASSERT_FALSE(stream.Stop());

  const std::vector<int> missing = WaitAllRecorded(stream, stream.Produced());
  // The streamed text is evaluated only when the check fails, so front() is not reached with an
  // empty vector.
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << stream.Produced() << " messages missing, the first "
                               << missing.front() << "\n" << worker_->Stdout();
  // The demoted master answers commands for its former slots with MOVED, so at least one shows
  // that the worker still used its old map and followed the redirection.
  EXPECT_GE(Counter(R"(tablemates_redis_cluster_redirections_total{kind="moved"})"), 1);
  EXPECT_EQ(Counter("tablemates_redis_up"), 1);
  std::printf("%d messages over %d partitions, a fail-over after %d\n", stream.Produced(), kPartitions, at_failover);
}

// A cluster whose nodes take TLS (tls-cluster yes): over TLS, CLUSTER SLOTS
// gives the nodes' TLS ports, and each node's certificate is checked against
// its IP address.
class TlsClusterWorker : public ClusterWorker {
 protected:
  void SetUp() override {
    auto [pki, err] = TestPki::Create();
    ASSERT_FALSE(err) << err.Text();
    pki_ = std::move(pki);
    CertRequest request;
    request.name = "node";
    request.ip_names = {"127.0.0.1"};
    auto [cert, ierr] = pki_->Issue(request);
    ASSERT_FALSE(ierr) << ierr.Text();
    cluster_options_.tls_cert = cert;
    cluster_options_.tls_ca_file = pki_->CaFile();
    // Last, because the base starts the cluster with the certificate and CA file set just above.
    ClusterWorker::SetUp();
  }
  StackSettings OnTlsCluster() const {
    StackSettings s;
    s.redis_cluster = {cluster_->TlsSeeds()[0], cluster_->TlsSeeds()[3]};
    s.redis_keys = "  tls: true\n  tls_ca_file: " + pki_->CaFile() + "\n";
    return s;
  }
  // Whether every master serving slots has a client on its TLS port.
  bool MastersReachedOverTls() const {
    auto [masters, err] = cluster_->Masters();
    if (err || masters.empty()) return false;
    const std::vector<std::string> plain = cluster_->Seeds();
    const std::vector<std::string> tls = cluster_->TlsSeeds();
    for (const auto& m : masters) {
      // Masters are named by their plain address. The position of that address among the plain
      // seeds picks the TLS address of the same node, so both lists must be in the same node
      // order: the third plain seed belongs to the third TLS seed.
      const auto at = std::find(plain.begin(), plain.end(), m.address) - plain.begin();
      auto [list, lerr] = cluster_->Command(m.address, {"CLIENT", "LIST"});
      // In CLIENT LIST, laddr is the server's end of a connection, so a match on the TLS address
      // proves a client came in through that port. The connection asking for the list goes to the
      // plain address and does not satisfy the check.
      if (lerr || list.str.find("laddr=" + tls[static_cast<std::size_t>(at)]) == std::string::npos) return false;
    }
    return true;
  }
  std::unique_ptr<TestPki> pki_;
};

TEST_F(TlsClusterWorker, ManualFailoverMidStreamLosesNothing) {
  StartWorker(OnTlsCluster());
  Stream stream(*stack_, "s");
  ASSERT_TRUE(Eventually([&] { return ClusterKeys(*cluster_).size() >= 400; }, 60s)) << worker_->Stdout();
  EXPECT_TRUE(MastersReachedOverTls());

  auto [masters, merr] = cluster_->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  auto [replica, rerr] = cluster_->ReplicaOf(masters[0].address);
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_FALSE(cluster_->Failover(replica.address));
  const int at_failover = stream.Produced();
  ASSERT_TRUE(Eventually([&] { return stream.Produced() >= at_failover + 400; }, 60s));
  ASSERT_FALSE(stream.Stop());

  const std::vector<int> missing = WaitAllRecorded(stream, stream.Produced());
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << stream.Produced() << " messages missing, the first "
                               << missing.front() << "\n" << worker_->Stdout();
  // Polled, unlike the check before the fail-over, because the worker may need a moment to open
  // its connection to the promoted node.
  EXPECT_TRUE(Eventually([&] { return MastersReachedOverTls(); }, 30s)) << "the promoted master not over TLS";
  EXPECT_EQ(Counter("tablemates_redis_up"), 1);
}

void ClusterWorker::KilledMasterIsOneOutageAndLosesOnlyWhatReplicationHadNot() {
  StartWorker(OnCluster());
  Stream stream(*stack_, "k");
  ASSERT_TRUE(Eventually([&] { return ClusterKeys(*cluster_).size() >= 400; }, 60s)) << worker_->Stdout();

  // Just before the kill: the master takes no writes, so what it acknowledged
  // can be compared with what its replica has.
  auto [masters, merr] = cluster_->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  const std::string victim = masters[0].address;
  // WRITE holds back only writing commands, so the keys and offsets can still be read. The 60
  // seconds outlast the 30 allowed for the replica to catch up.
  ASSERT_FALSE(cluster_->Command(victim, {"CLIENT", "PAUSE", "60000", "WRITE"}).err);
  RedisCluster::ReplicationOffsets offsets;
  Eventually([&] {
    auto [o, err] = cluster_->Offsets(victim);
    // Kept even when the offsets differ, so that the check and the printout at the end show the
    // last reading if the wait timed out.
    offsets = o;
    return !err && o.replica == o.master;
  }, 30s);
  const std::set<std::string> on_victim = Keys(*cluster_->Node(victim));
  // Looked up before the kill, while the victim is still listed as a master with its replica.
  auto [replica, rerr] = cluster_->ReplicaOf(victim);
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_FALSE(cluster_->Kill(victim));
  const int at_kill = stream.Produced();

  // Resumed soon after the replica took over, not a whole back-off later.
  ASSERT_TRUE(Eventually([&] {
    // The first element of a ROLE reply names the role, so this sees the promotion on the replica
    // itself, not through another node's view of the cluster.
    auto [role, err] = cluster_->Command(replica.address, {"ROLE"});
    return !err && !role.elements.empty() && role.elements[0].str == "master";
  }, 120s));
  const auto promoted = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker_->WaitForStdout("playuser redis answers again", 120s)) << worker_->Stdout();
  const auto resumed = std::chrono::steady_clock::now() - promoted;
  EXPECT_LT(resumed, 1500ms) << "resumed " << std::chrono::duration<double>(resumed).count()
                             << " s after the promotion\n" << worker_->Stdout();
  const int at_recovery = stream.Produced();
  ASSERT_TRUE(Eventually([&] { return stream.Produced() >= at_recovery + 400; }, 60s));
  ASSERT_FALSE(stream.Stop());
  // The nodes must agree on the new layout before the key sets are gathered, since ClusterKeys
  // asks the cluster which masters to read.
  ASSERT_FALSE(cluster_->WaitConverged());

  // After the recovery, everything; before it, at most what the replica lacked.
  const auto after = [&] { return Missing(ClusterKeys(*cluster_), "k", at_recovery, stream.Produced()); };
  EXPECT_TRUE(Eventually([&] { return after().empty(); }, 120s)) << after().size() << " messages missing\n"
                                                                  << worker_->Stdout();
  const std::set<std::string> keys = ClusterKeys(*cluster_);
  std::size_t lost = 0;
  // Compares with the snapshot taken under the pause: each key the victim held then must be on
  // some running master now.
  for (const auto& key : on_victim) lost += keys.contains(key) ? 0 : 1;
  EXPECT_EQ(offsets.replica, offsets.master) << "the replica had caught up at the kill";
  if (offsets.replica == offsets.master) {
    EXPECT_EQ(lost, 0u) << "keys the dead master held are lost";
  }
  // Covers the whole stream, including messages that arrived during the pause and the outage:
  // those were not acknowledged by Redis, so the worker must have written them later.
  EXPECT_TRUE(Missing(keys, "k", 0, stream.Produced()).empty()) << worker_->Stdout();

  const std::string out = worker_->Stdout();
  // The kill is one outage: one line when it starts, one per change of its
  // reason, one when it ends. A master not yet told of the promotion may
  // refuse once after it (CLUSTERDOWN, or the dead master in the map it hands
  // out): a short outage of its own, logged by the same rule, at most one per
  // other master.
  const std::vector<LoggedOutage> outages = Outages(out);
  ASSERT_FALSE(outages.empty()) << out;
  ASSERT_FALSE(outages.front().reasons.empty()) << out;
  EXPECT_EQ(outages.front().reasons.front(), "unreachable") << out;
  // The list of masters dates from before the kill. With three masters this allows three outages:
  // the kill and one for each of the two others.
  EXPECT_LE(outages.size(), masters.size()) << "more outages than the kill and one per other master\n" << out;
  const std::set<std::string> settling = {"unreachable", "clusterdown", "redirect"};
  for (std::size_t i = 1; i < outages.size(); ++i) {
    for (const std::string& reason : outages[i].reasons) {
      EXPECT_TRUE(settling.contains(reason)) << "after the fail-over: " << reason << "\n" << out;
    }
  }
  for (const LoggedOutage& outage : outages) {
    EXPECT_FALSE(outage.reasons.empty()) << "a recovery line without an outage line\n" << out;
    EXPECT_TRUE(outage.ended) << "an outage without a recovery line\n" << out;
    // Only neighbours are compared: unreachable, clusterdown, unreachable passes as three changes,
    // while unreachable twice in a row fails.
    EXPECT_EQ(std::adjacent_find(outage.reasons.begin(), outage.reasons.end()), outage.reasons.end())
        << "a reason logged twice in a row\n" << out;
  }
  std::string told;
  for (const LoggedOutage& outage : outages) {
    told += " [";
    // No space goes before the first reason, recognised by the bracket just added. Two reasons
    // give " [unreachable clusterdown]".
    for (const std::string& reason : outage.reasons) told += (told.back() == '[' ? "" : " ") + reason;
    told += "]";
  }
  std::printf("%d messages; master killed after %d (offsets %lld/%lld), recovered after %d, %.2f s after the "
              "promotion; outages:%s\n", stream.Produced(), at_kill, offsets.master, offsets.replica, at_recovery,
              std::chrono::duration<double>(resumed).count(), told.c_str());
}

void ClusterWorker::ReshardingMidStreamLosesNothing() {
  StartWorker(OnCluster());
  Stream stream(*stack_, "r");
  ASSERT_TRUE(Eventually([&] { return ClusterKeys(*cluster_).size() >= 400; }, 60s)) << worker_->Stdout();
  auto [masters, merr] = cluster_->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  // The stream keeps producing while the 3000 slots move, so the worker writes to slots that are
  // changing owner.
  ASSERT_FALSE(cluster_->Reshard(masters[0].address, masters[1].address, 3000));
  const int at_end = stream.Produced();
  ASSERT_TRUE(Eventually([&] { return stream.Produced() >= at_end + 400; }, 60s));
  ASSERT_FALSE(stream.Stop());

  const std::vector<int> missing = WaitAllRecorded(stream, stream.Produced());
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << stream.Produced() << " messages missing\n"
                               << worker_->Stdout();
  EXPECT_GE(Counter(R"(tablemates_redis_cluster_redirections_total{kind="moved"})"), 1);
  EXPECT_GE(Counter("tablemates_redis_cluster_refreshes_total"), 2);
  // Redirections during a reshard are normal operation and must not be logged as errors.
  EXPECT_EQ(Count(worker_->Stdout(), "[ERR]"), 0u) << worker_->Stdout();
}

void ClusterWorker::NewKeyOfAMigratingSlotLandsOnTheImportingNode() {
  StartWorker(OnCluster());
  const std::string key = "playUser_asked";
  const int slot = redis::KeySlot(key);
  auto [from, ferr] = cluster_->MasterOfSlot(slot);
  ASSERT_FALSE(ferr) << ferr.Text();
  auto [masters, merr] = cluster_->Masters();
  ASSERT_FALSE(merr) << merr.Text();
  // Any master but the owner will do: the first one, or the second when the first owns the slot.
  const std::string to = masters[0].address == from ? masters[1].address : masters[0].address;
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"warmup1,warmup2"})"}));
  // The warm-up makes the worker connect and learn the slot map before the move starts, so that
  // its next write goes to the old owner.
  ASSERT_TRUE(Eventually([&] { return ClusterKeys(*cluster_).size() >= 2; }, 60s)) << worker_->Stdout();

  // The key must not exist yet. A node with a migrating slot still serves the keys it holds and
  // answers ASK only for those it lacks.
  ASSERT_FALSE(cluster_->BeginSlotMove(slot, to));
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"asked,other"})"}));
  ASSERT_TRUE(Eventually([&] { return Keys(*cluster_->Node(to)).contains(key); }, 60s)) << worker_->Stdout();
  EXPECT_FALSE(Keys(*cluster_->Node(from)).contains(key));
  // ZADD and EXPIRE of the key, each asked for once.
  EXPECT_TRUE(Eventually([&] { return Counter(R"(tablemates_redis_cluster_redirections_total{kind="ask"})") == 2; },
                         30s));
  // ASK applies to a single command and leaves ownership unchanged, so no MOVED may be counted
  // until the move is finished.
  EXPECT_EQ(Counter(R"(tablemates_redis_cluster_redirections_total{kind="moved"})"), 0);

  // Readable without ASKING once the slot has moved, before anything else touches the key.
  ASSERT_FALSE(cluster_->EndSlotMove(slot, to));
  auto [ttl, terr] = cluster_->Command(to, {"TTL", key});
  ASSERT_FALSE(terr) << terr.Text();
  // TTL gives -1 for a key without an expiry and -2 for a missing key, so a positive value proves
  // both the key and its expiry.
  EXPECT_GT(ttl.integer, 0) << "EXPIRE followed the key to the importing node";
  // The worker still has the old owner in its map, and that node now answers MOVED. Exactly one is
  // expected: after it, the worker has to go straight to the new owner.
  ASSERT_FALSE(stack_->Produce({R"({"playUsers":"asked,third"})"}));
  EXPECT_TRUE(Eventually([&] {
    return Counter(R"(tablemates_redis_cluster_redirections_total{kind="moved"})") == 1;
  }, 30s)) << worker_->Stdout();
  // Two members mean that the writes of both messages reached the same sorted set, the first
  // through ASK and the second through MOVED.
  EXPECT_TRUE(Eventually([&] { return cluster_->Command(to, {"ZCARD", key}).value.integer == 2; }, 30s));
}

TEST_F(ClusterWorker, ManualFailoverMidStreamLosesNothing) { FailoverMidStreamLosesNothing(); }
TEST_F(ClusterWorker, KilledMasterIsOneOutageAndLosesOnlyWhatReplicationHadNot) {
  KilledMasterIsOneOutageAndLosesOnlyWhatReplicationHadNot();
}
TEST_F(ClusterWorker, ReshardingMidStreamLosesNothingAndCountsMoved) { ReshardingMidStreamLosesNothing(); }
TEST_F(ClusterWorker, NewKeyOfAMigratingSlotLandsOnTheImportingNode) {
  NewKeyOfAMigratingSlotLandsOnTheImportingNode();
}

// The same with the pipelined recorder: a round trip per master, the
// redirected commands followed in order.
class PipelinedClusterWorker : public ClusterWorker {
 protected:
  PipelinedClusterWorker() { recorder_section_ = "recorder:\n  pipeline: true\n"; }
};

TEST_F(PipelinedClusterWorker, ManualFailoverMidStreamLosesNothing) { FailoverMidStreamLosesNothing(); }
TEST_F(PipelinedClusterWorker, KilledMasterIsOneOutageAndLosesOnlyWhatReplicationHadNot) {
  KilledMasterIsOneOutageAndLosesOnlyWhatReplicationHadNot();
}
TEST_F(PipelinedClusterWorker, ReshardingMidStreamLosesNothingAndCountsMoved) {
  ReshardingMidStreamLosesNothing();
}
TEST_F(PipelinedClusterWorker, NewKeyOfAMigratingSlotLandsOnTheImportingNode) {
  NewKeyOfAMigratingSlotLandsOnTheImportingNode();
}

TEST_F(ClusterWorker, HotReloadFromOneServerToTheClusterAndBackLosesNothing) {
  StartWorker({});
  Stream stream(*stack_, "h");
  // Joins the keys of both places, because messages are written to one or the other depending on
  // which configuration was active.
  auto recorded = [&] {
    std::set<std::string> keys = ClusterKeys(*cluster_);
    keys.merge(Keys(stack_->Redis()));
    return keys;
  };
  ASSERT_TRUE(Eventually([&] { return Keys(stack_->Redis()).size() >= 400; }, 60s)) << worker_->Stdout();

  stack_->Publish(OnCluster());
  ASSERT_TRUE(worker_->WaitForStdout("redis config upgrade success", 60s)) << worker_->Stdout();
  ASSERT_TRUE(Eventually([&] { return ClusterKeys(*cluster_).size() >= 400; }, 60s)) << worker_->Stdout();
  EXPECT_NE(worker_->Stdout().find("Cluster:[" + cluster_->Seeds()[0] + " "), std::string::npos)
      << "the printout shows the seeds\n" << worker_->Stdout();

  // Counted while the worker writes to the cluster, so the 400 further keys awaited below show
  // that writing to the single server has resumed.
  const std::size_t on_single = Keys(stack_->Redis()).size();
  stack_->Publish({});
  // The output accumulates and already holds the line of the first reload, so the second is
  // recognised by the count; waiting for the text alone would return at once.
  ASSERT_TRUE(Eventually([&] { return Count(worker_->Stdout(), "redis config upgrade success") == 2; }, 60s))
      << worker_->Stdout();
  ASSERT_TRUE(Eventually([&] { return Keys(stack_->Redis()).size() >= on_single + 400; }, 60s));
  ASSERT_FALSE(stream.Stop());

  std::vector<int> missing;
  Eventually([&] {
    missing = Missing(recorded(), "h", 0, stream.Produced());
    return missing.empty();
  }, 120s);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << stream.Produced() << " messages on neither\n"
                               << worker_->Stdout();
  EXPECT_EQ(Count(worker_->Stdout(), "redis config upgrade failed"), 0u) << worker_->Stdout();
}

}  // namespace
}  // namespace e2e
