// A real Redis Cluster on loopback for tests: masters with their replicas,
// each node a RedisServer started with --cluster-enabled.
//
//   auto [cluster, err] = testsupport::RedisCluster::Start();
//   ASSERT_FALSE(err) << err.Text();
//   cluster->Seeds();  // every node's "127.0.0.1:<port>"
//
// Start picks a port pair below 55536 for every node (the cluster bus
// listens on port + 10000) and tries another pair when a node cannot bind,
// joins the nodes with `redis-cli --cluster create … --cluster-replicas N
// --cluster-yes` and waits until the cluster has converged (see
// WaitConverged). The destructor kills every node and removes their
// directories. As with RedisServer, start it from a thread that outlives it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "testing/redis/redis_server.h"
#include "testing/tls/test_pki.h"

namespace testsupport {

struct RedisClusterOptions {
  int masters = 3;
  int replicas = 1;  // per master
  std::chrono::milliseconds node_timeout = std::chrono::seconds(2);
  std::string password;  // requirepass and masterauth of every node when not empty
  // How long Start and the helpers below wait for the cluster to converge.
  std::chrono::milliseconds converge_timeout = std::chrono::seconds(90);
  // Set: every node has a TLS port too (its bus at that port + 10000), and
  // the nodes meet, replicate and announce their slots over TLS
  // (tls-cluster yes) with this certificate, which must name 127.0.0.1. The
  // helpers below keep to the plain ports, where the nodes announce plain
  // ports; TlsSeeds gives the TLS ones.
  std::optional<CertFiles> tls_cert;
  std::string tls_ca_file;
  // Not empty (a loopback address such as "127.0.0.2", plain ports only): the
  // first node is known to the cluster by this address of its own. It
  // announces it, reaches the other nodes from it and is reached by them and
  // its replica at it, so rules on that address cut it from every other node;
  // Seeds, CLUSTER NODES and the helpers below name it by it. It answers on
  // 127.0.0.1 too, where Command still reaches it whatever those rules do.
  // `redis-cli --cluster create` makes it a master (it spreads the masters
  // over the addresses it is given).
  std::string first_node_host;
};

// One redis-server with --cluster-enabled yes, joined to nothing, on a free
// port pair below 55536 (its bus listens on port + 10000); another pair is
// tried when it cannot bind. base gives the password and more arguments.
errors::Result<std::unique_ptr<RedisServer>> StartClusterNode(
    RedisServerOptions base = {}, std::chrono::milliseconds node_timeout = std::chrono::seconds(2));

// One line of CLUSTER NODES as the node asked sees it.
struct ClusterNode {
  std::string id;
  std::string address;  // "127.0.0.1:<port>"
  bool master = false;
  bool failed = false;     // flagged fail (or fail?) by the node asked
  std::string master_id;   // of a replica
  int slots = 0;           // slots it serves (migrating ones not counted apart)
};

class RedisCluster {
 public:
  static errors::Result<std::unique_ptr<RedisCluster>> Start(RedisClusterOptions options = {});
  ~RedisCluster();
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;

  // Every node's address, running or not, in start order (the one the cluster knows it by).
  std::vector<std::string> Seeds() const;
  // Every node's TLS address, in the same order; empty without tls_cert.
  std::vector<std::string> TlsSeeds() const;
  const std::string& Password() const { return options_.password; }

  // The node at address; nullptr when the cluster has none there.
  RedisServer* Node(const std::string& address) const;
  // One command on the node at address (fresh connection, AUTH first).
  errors::Result<RedisReply> Command(const std::string& address,
                                                             const std::vector<std::string>& args) const;

  // CLUSTER NODES of the first running node, by id.
  errors::Result<std::vector<ClusterNode>> Nodes() const;
  // CLUSTER NODES as the node at address sees it, by id.
  errors::Result<std::vector<ClusterNode>> NodesSeenFrom(const std::string& address) const;
  // The masters that serve slots, and the replica (not failed) of a master.
  errors::Result<std::vector<ClusterNode>> Masters() const;
  errors::Result<ClusterNode> ReplicaOf(const std::string& master_address) const;
  // The address of the master serving a slot, or key's slot (CLUSTER KEYSLOT), by CLUSTER SLOTS.
  errors::Result<std::string> MasterOfSlot(long long slot) const;
  errors::Result<std::string> MasterOfKey(const std::string& key) const;
  errors::Result<long long> SlotOf(const std::string& key) const;
  // A command about key, sent to the master of its slot and following MOVED.
  errors::Result<RedisReply> CommandForKey(const std::string& key,
                                                                   const std::vector<std::string>& args) const;

  // Waits until every running node says cluster_state:ok, all of them give
  // the same masters for all 16384 slots and the same roles of every node,
  // and every running replica's link to its master is up.
  errors::Error WaitConverged() const;

  // kill -9 of the node at address; its replica is promoted once the node
  // time-out has passed. Does not wait for that.
  errors::Error Kill(const std::string& address);
  // CLUSTER FAILOVER on the replica at address (sent again if a round is
  // aborted), then waits until it is a master and the cluster converged.
  errors::Error Failover(const std::string& replica_address) const;
  // `redis-cli --cluster reshard` of count slots from one master to another,
  // then waits until the cluster converged.
  errors::Error Reshard(const std::string& from_address, const std::string& to_address, int count) const;

  // One slot moved by hand in two steps, as resharding does. BeginSlotMove
  // marks it IMPORTING on to and MIGRATING on its owner, which then answers
  // ASK for keys it does not hold; EndSlotMove migrates its keys and gives
  // it to `to` on every master, then waits until the cluster converged.
  errors::Error BeginSlotMove(long long slot, const std::string& to_address) const;
  errors::Error EndSlotMove(long long slot, const std::string& to_address) const;

  struct ReplicationOffsets {
    long long master = 0;   // master_repl_offset of the master
    long long replica = 0;  // slave_repl_offset of its replica
  };
  errors::Result<ReplicationOffsets> Offsets(const std::string& master_address) const;

 private:
  explicit RedisCluster(RedisClusterOptions options) : options_(std::move(options)) {}
  errors::Error StartNode();
  errors::Error Create();
  errors::Result<std::string> RunCli(std::vector<std::string> args,
                                                             std::chrono::milliseconds timeout) const;
  errors::Result<std::string> NodeId(const std::string& address) const;
  const RedisServer* FirstRunning() const;
  static errors::Result<std::vector<ClusterNode>> NodesSeenBy(const RedisServer& node);

  const RedisClusterOptions options_;
  std::vector<std::unique_ptr<RedisServer>> nodes_;
  std::vector<int> tls_ports_;  // of nodes_, with tls_cert
  std::vector<std::string> addresses_;  // of nodes_, as the cluster knows them
};

}  // namespace testsupport
