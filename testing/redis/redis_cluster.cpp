/*
 * Runs a real Redis Cluster on loopback for tests, and lets them kill nodes, fail over and move
 * slots. Start launches the nodes one by one, joins them with redis-cli and returns once
 * WaitConverged finds that the running nodes agree. Questions about the cluster go to the first
 * running node, whose view may lag behind its peers; this is why the operations that change roles
 * or slot owners end in WaitConverged. nodes_ and addresses_ are parallel and only grow: a killed
 * node keeps its place, so code that picks nodes has to check Running. BeginSlotMove comes before
 * EndSlotMove.
 */
#include "testing/redis/redis_cluster.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/textfmt/textfmt.h"
#include "testing/net/ports.h"
#include "testing/process/process.h"
#include "testing/redis/tls_args.h"

namespace testsupport {
namespace {

using Kind = errors::Kind;
using namespace std::chrono_literals;

constexpr int kSlots = 16384;
constexpr int kBusOffset = 10000;
// The cluster bus listens 10000 above the client port by default, so that port must be below 65536
// - 10000 = 55536: 55535 still gives a valid bus port, 65535.
constexpr int kPortsBelow = 65536 - kBusOffset;

std::string CliBinary() {
  const char* env = std::getenv("REDIS_CLI");
  return env != nullptr && *env != '\0' ? env : "redis-cli";
}

// The value of "name:" in an INFO or CLUSTER INFO text; empty when absent.
std::string InfoField(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Redis ends these lines with \r\n and getline removes just the \n. A leftover \r would make
    // comparisons with "ok" or "up" fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The colon belongs to the match, so "role" cannot pick up a longer field name that starts the
    // same way.
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  }
  return {};
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// One range of CLUSTER SLOTS: first slot, last slot, the master's address.
using SlotRange = std::tuple<long long, long long, std::string>;

// Flattens a CLUSTER SLOTS reply, in which the third element of a range is its master and later
// ones are replicas. Sorting makes the maps of two nodes comparable with ==, whatever order each
// of them reported.
errors::Result<std::vector<SlotRange>> SlotRanges(const RedisReply& reply) {
  std::vector<SlotRange> out;
  for (const RedisReply& range : reply.elements) {
    if (range.elements.size() < 3 || range.elements[2].elements.size() < 2) {
      return {{}, errors::Error(Kind::kProtocol, "CLUSTER SLOTS: a range without its master")};
    }
    const RedisReply& master = range.elements[2];
    out.emplace_back(range.elements[0].integer, range.elements[1].integer,
                     master.elements[0].str + ":" + std::to_string(master.elements[1].integer));
  }
  std::sort(out.begin(), out.end());
  return {std::move(out), {}};
}

// Counts the slots on a line of CLUSTER NODES, where eight fields come before the first slot.
// "0-5460" adds 5460 - 0 + 1 = 5461 and a lone "7000" adds 1. A replica's line ends after the
// eighth field and gives 0.
int CountSlots(const std::vector<std::string>& words) {
  int n = 0;
  for (std::size_t i = 8; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.starts_with('[')) continue;  // a slot being imported or migrated
    const auto dash = w.find('-');
    n += dash == std::string::npos ? 1 : std::atoi(w.c_str() + dash + 1) - std::atoi(w.c_str()) + 1;
  }
  return n;
}

}  // namespace

errors::Result<std::unique_ptr<RedisCluster>> RedisCluster::Start(RedisClusterOptions options) {
  std::unique_ptr<RedisCluster> cluster(new RedisCluster(std::move(options)));
  // Replicas are counted per master: 3 masters with 1 replica each make 3 * (1 + 1) = 6 nodes.
  const int count = cluster->options_.masters * (cluster->options_.replicas + 1);
  for (int i = 0; i < count; ++i) {
    if (auto err = cluster->StartNode()) return {nullptr, err};
  }
  if (auto err = cluster->Create()) return {nullptr, err};
  if (auto err = cluster->WaitConverged()) return {nullptr, err};
  return {std::move(cluster), errors::Error{}};
}

RedisCluster::~RedisCluster() = default;  // each node kills its process and removes its directory

// Starts one node in cluster mode, not yet joined to others. A port found free can be taken before
// the server binds it, so a failed start is tried again with a new pair, ten times at most, and
// the last error is returned. The relative nodes.conf is resolved in the server's own working
// directory.
errors::Result<std::unique_ptr<RedisServer>> StartClusterNode(
    RedisServerOptions base, std::chrono::milliseconds node_timeout) {
  base.extra_args.insert(base.extra_args.end(), {"--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf",
                                                 "--cluster-node-timeout", std::to_string(node_timeout.count())});
  errors::Error last;
  for (int attempt = 0; attempt < 10; ++attempt) {
    base.port = FreeLoopbackPortPair(kBusOffset, kPortsBelow);
    if (base.port == 0) return {nullptr, errors::Error(Kind::kFailed, "no free loopback port pair for a cluster node")};
    auto [server, err] = RedisServer::Start(base);
    if (!err) return {std::move(server), errors::Error{}};
    last = err;  // most likely a port taken meanwhile: try another pair
  }
  return {nullptr, last};
}

// Adds one node to nodes_, and its address to addresses_ at the same index; Node relies on that
// match. With TLS, tls_ports_ grows in step as well. Nothing is added when the start fails.
errors::Error RedisCluster::StartNode() {
  RedisServerOptions node;
  node.password = options_.password;
  if (!options_.password.empty()) node.extra_args = {"--masterauth", options_.password};
  const std::string& own = options_.first_node_host;
  if (!own.empty() && options_.tls_cert) {
    return errors::Error(Kind::kInvalid, "a first node on an address of its own takes plain ports only");
  }
  if (!options_.tls_cert) {
    // nodes_ is still empty for the first node alone, so just that one gets the separate address,
    // while protected mode is turned off on all of them.
    const bool apart = nodes_.empty() && !own.empty();
    // Protected mode takes only 127.0.0.1 for loopback: the node apart replicates from the others once it is a replica.
    if (!own.empty()) node.extra_args.insert(node.extra_args.end(), {"--protected-mode", "no"});
    if (apart) {
      // The later --bind wins; the source address takes its bus links and its replication off 127.0.0.1.
      node.extra_args.insert(node.extra_args.end(), {"--bind", own, "127.0.0.1", "--bind-source-addr", own,
                                                     "--cluster-announce-ip", own});
    }
    auto [server, err] = StartClusterNode(node, options_.node_timeout);
    if (err) return err;
    // The separate address is recorded because it is the one that the node announces to its peers,
    // and so the one that CLUSTER NODES and MOVED replies name.
    addresses_.push_back(apart ? own + ":" + std::to_string(server->Port()) : server->Address());
    nodes_.push_back(std::move(server));
    return {};
  }
  errors::Error last;
  // StartClusterNode changes the plain port between its tries but keeps the TLS port in
  // extra_args. If that one is taken, its ten tries all fail, so this loop picks another, up to
  // five times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int tls_port = FreeLoopbackPortPair(kBusOffset, kPortsBelow);  // the bus follows the TLS port
    if (tls_port == 0) return errors::Error(Kind::kFailed, "no free loopback port pair for a TLS cluster node");
    // A fresh copy for each attempt keeps the TLS arguments of a failed one from piling up.
    RedisServerOptions with_tls = node;
    for (auto& arg : TlsServerArgs(tls_port, *options_.tls_cert, options_.tls_ca_file)) {
      with_tls.extra_args.push_back(std::move(arg));
    }
    // Without these two, the cluster bus and the replication links would stay in plain text even
    // though clients can use TLS.
    with_tls.extra_args.insert(with_tls.extra_args.end(), {"--tls-cluster", "yes", "--tls-replication", "yes"});
    auto [server, err] = StartClusterNode(with_tls, options_.node_timeout);
    if (!err) {
      addresses_.push_back(server->Address());
      nodes_.push_back(std::move(server));
      tls_ports_.push_back(tls_port);
      return {};
    }
    last = err;
  }
  return last;
}

std::vector<std::string> RedisCluster::TlsSeeds() const {
  std::vector<std::string> out;
  for (int port : tls_ports_) out.push_back("127.0.0.1:" + std::to_string(port));
  return out;
}

// Joins the started nodes and deals out the slots. redis-cli decides which nodes become masters
// and which replicas, so the order of addresses_ says nothing certain about roles. Its success
// does not mean that the nodes agree yet; Start waits for that separately.
errors::Error RedisCluster::Create() {
  std::vector<std::string> args;
  // Over TLS the nodes must meet at their TLS ports, where their buses follow.
  if (options_.tls_cert) args = {"--tls", "--cacert", options_.tls_ca_file};
  args.insert(args.end(), {"--cluster", "create"});
  for (const auto& address : options_.tls_cert ? TlsSeeds() : Seeds()) args.push_back(address);
  args.insert(args.end(), {"--cluster-replicas", std::to_string(options_.replicas), "--cluster-yes"});
  return RunCli(std::move(args), 120s).err;
}

errors::Result<std::string> RedisCluster::RunCli(std::vector<std::string> args,
                                                                         std::chrono::milliseconds timeout) const {
  // Error texts name just the subcommand, such as "create" or "reshard", because the full argument
  // list can hold the password.
  const auto sub = std::find(args.begin(), args.end(), "--cluster");
  const std::string what = sub != args.end() && sub + 1 != args.end() ? *(sub + 1) : args[1];
  std::vector<std::string> argv = {CliBinary()};
  if (!options_.password.empty()) argv.insert(argv.end(), {"-a", options_.password, "--no-auth-warning"});
  argv.insert(argv.end(), args.begin(), args.end());
  Process cli({.argv = argv, .env = {}, .unset_env = {}, .cwd = {}});
  if (!cli.Started()) return {{}, errors::Error(Kind::kFailed, cli.Stderr())};
  const auto status = cli.Wait(timeout);
  // The end of a long output is kept, since redis-cli prints its failure last: of 5000 characters,
  // the last 3000 remain.
  auto tail = [](std::string text) { return text.size() > 3000 ? text.substr(text.size() - 3000) : text; };
  // No status means that the timeout passed with redis-cli still running, which is reported apart
  // from a failure of its own.
  if (!status) {
    return {{}, textfmt::Errorf(Kind::kTimeout, "redis-cli %s did not end: %s", what, tail(cli.Stdout()))};
  }
  if (*status != 0) {
    return {{}, textfmt::Errorf(Kind::kFailed, "redis-cli %s: exit status %d: %s %s", what, *status,
                                tail(cli.Stdout()), tail(cli.Stderr()))};
  }
  return {cli.Stdout(), {}};
}

std::vector<std::string> RedisCluster::Seeds() const { return addresses_; }

// Accepts the recorded address as well as the server's own, which differ for a first node on a
// separate host. Returns null for an address that is neither. The cluster keeps ownership, and a
// killed node is still found.
RedisServer* RedisCluster::Node(const std::string& address) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (addresses_[i] == address || nodes_[i]->Address() == address) return nodes_[i].get();
  }
  return nullptr;
}

const RedisServer* RedisCluster::FirstRunning() const {
  for (const auto& node : nodes_) {
    if (node->Running()) return node.get();
  }
  return nullptr;
}

errors::Result<RedisReply> RedisCluster::Command(const std::string& address,
                                                                         const std::vector<std::string>& args) const {
  const RedisServer* node = Node(address);
  if (node == nullptr) return {{}, textfmt::Errorf(Kind::kNotFound, "no cluster node at %s", address)};
  return node->Command(args);
}

errors::Result<std::vector<ClusterNode>> RedisCluster::Nodes() const {
  const RedisServer* node = FirstRunning();
  if (node == nullptr) return {{}, errors::Error(Kind::kState, "no cluster node is running")};
  return NodesSeenBy(*node);
}

errors::Result<std::vector<ClusterNode>> RedisCluster::NodesSeenFrom(const std::string& address) const {
  const RedisServer* node = Node(address);
  if (node == nullptr) return {{}, textfmt::Errorf(Kind::kNotFound, "no cluster node at %s", address)};
  return NodesSeenBy(*node);
}

// Parses the view of one node, one line per known node. Sorting by id gives lists that can be
// compared between nodes, because Redis promises no order.
errors::Result<std::vector<ClusterNode>> RedisCluster::NodesSeenBy(const RedisServer& node) {
  auto [reply, err] = node.Command({"CLUSTER", "NODES"});
  if (err) return {{}, err};
  std::vector<ClusterNode> out;
  std::istringstream in(reply.str);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = Words(line);
    // Skips lines too short to hold the fixed fields, so the indexes up to 7 below are valid.
    if (w.size() < 8) continue;
    ClusterNode n;
    n.id = w[0];
    n.address = w[1].substr(0, w[1].find('@'));
    n.master = w[2].find("master") != std::string::npos;
    // Flags are a comma-separated list such as "myself,master". The search finds both "fail" and
    // "fail?", so a node merely suspected by this one already counts as failed.
    n.failed = w[2].find("fail") != std::string::npos;
    // A master has "-" here, which leaves master_id empty; ReplicaOf depends on that.
    if (w[3] != "-") n.master_id = w[3];
    n.slots = CountSlots(w);
    out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end(), [](const ClusterNode& a, const ClusterNode& b) { return a.id < b.id; });
  return {std::move(out), {}};
}

errors::Result<std::vector<ClusterNode>> RedisCluster::Masters() const {
  auto [nodes, err] = Nodes();
  if (err) return {{}, err};
  // Drops masters without slots too, for example one whose slots have all been moved away.
  std::erase_if(nodes, [](const ClusterNode& n) { return !n.master || n.failed || n.slots == 0; });
  return {std::move(nodes), {}};
}

errors::Result<ClusterNode> RedisCluster::ReplicaOf(const std::string& master_address) const {
  auto [nodes, err] = Nodes();
  if (err) return {{}, err};
  std::string master_id;
  for (const auto& n : nodes) {
    if (n.address == master_address) master_id = n.id;
  }
  for (const auto& n : nodes) {
    // The test for an empty id is needed because masters have an empty master_id: an unknown
    // address would otherwise match the first healthy master.
    if (!master_id.empty() && n.master_id == master_id && !n.failed) return {n, {}};
  }
  return {{}, textfmt::Errorf(Kind::kNotFound, "no replica of %s", master_address)};
}

errors::Result<std::string> RedisCluster::NodeId(const std::string& address) const {
  auto [nodes, err] = Nodes();
  if (err) return {{}, err};
  for (const auto& n : nodes) {
    if (n.address == address) return {n.id, {}};
  }
  return {{}, textfmt::Errorf(Kind::kNotFound, "no cluster node at %s", address)};
}

// Lets Redis hash the key, so hash tags are honoured: {user}a and {user}b share a slot.
errors::Result<long long> RedisCluster::SlotOf(const std::string& key) const {
  const RedisServer* node = FirstRunning();
  if (node == nullptr) return {0, errors::Error(Kind::kState, "no cluster node is running")};
  auto [slot, err] = node->Command({"CLUSTER", "KEYSLOT", key});
  return {slot.integer, err};
}

errors::Result<std::string> RedisCluster::MasterOfSlot(long long slot) const {
  const RedisServer* node = FirstRunning();
  if (node == nullptr) return {{}, errors::Error(Kind::kState, "no cluster node is running")};
  auto [reply, err] = node->Command({"CLUSTER", "SLOTS"});
  if (err) return {{}, err};
  auto [ranges, rerr] = SlotRanges(reply);
  if (rerr) return {{}, rerr};
  // Both ends of a range belong to it: slot 5460 is found in 0-5460, not in 5461-10922.
  for (const auto& [first, last, master] : ranges) {
    if (first <= slot && slot <= last) return {master, {}};
  }
  return {{}, textfmt::Errorf(Kind::kNotFound, "slot %d is not served", slot)};
}

errors::Result<std::string> RedisCluster::MasterOfKey(const std::string& key) const {
  auto [slot, err] = SlotOf(key);
  if (err) return {{}, err};
  return MasterOfSlot(slot);
}

// Sends a command to the key's master and follows MOVED, because the slot map it starts from may
// be out of date. Other errors, ASK among them, go back to the caller unchanged.
errors::Result<RedisReply> RedisCluster::CommandForKey(
    const std::string& key, const std::vector<std::string>& args) const {
  auto [address, err] = MasterOfKey(key);
  if (err) return {{}, err};
  for (int hop = 0;; ++hop) {
    auto [reply, cerr] = Command(address, args);
    // hop runs from 0 to 5, so at most six commands are sent; if the last is still redirected, its
    // MOVED error is returned.
    if (!cerr || hop == 5 || !cerr.Text().starts_with("MOVED ")) return {std::move(reply), cerr};
    address = cerr.Text().substr(cerr.Text().rfind(' ') + 1);
  }
}

// Polls until one complete pass of check finds no objection. A timeout reports the objection of
// the last pass, which names what was still missing.
errors::Error RedisCluster::WaitConverged() const {
  // Who is whose replica, as one node sees it.
  using Roles = std::vector<std::tuple<std::string, bool, std::string, bool>>;
  auto roles = [](const std::vector<ClusterNode>& nodes) {
    Roles out;
    for (const auto& n : nodes) out.emplace_back(n.id, n.master, n.master_id, n.failed);
    return out;
  };
  // One pass over the running nodes. The first of them sets the slot map and the roles that the
  // others must match, and any error ends the pass, to be tried again by the loop below.
  auto check = [&]() -> errors::Error {
    std::vector<SlotRange> first;
    Roles first_roles;
    bool have_first = false;
    for (const auto& node : nodes_) {
      // Killed nodes are left out, so a cluster can converge without them as long as the others
      // cover all slots.
      if (!node->Running()) continue;
      auto [info, err] = node->Command({"CLUSTER", "INFO"});
      if (err) return err;
      if (InfoField(info.str, "cluster_state") != "ok") {
        return textfmt::Errorf(Kind::kNotReady, "%s: cluster_state %s", node->Address(),
                               InfoField(info.str, "cluster_state"));
      }
      auto [slots, serr] = node->Command({"CLUSTER", "SLOTS"});
      if (serr) return serr;
      auto [ranges, rerr] = SlotRanges(slots);
      if (rerr) return rerr;
      // The ranges must add up to all the slots: 0-5460, 5461-10922 and 10923-16383 give 5461 +
      // 5462 + 5461 = 16384.
      long long covered = 0;
      for (const auto& [lo, hi, master] : ranges) {
        covered += hi - lo + 1;
        const RedisServer* owner = Node(master);
        // Right after a master is killed its peers can still report cluster_state ok and its slots
        // as served. Looking at the process itself keeps this from passing as converged before the
        // fail-over.
        if (owner == nullptr || !owner->Running()) {
          return textfmt::Errorf(Kind::kNotReady, "%s: slots on %s, which is down", node->Address(), master);
        }
      }
      if (covered != kSlots) return textfmt::Errorf(Kind::kNotReady, "%s: %d slots covered", node->Address(), covered);
      auto [nodes, nerr] = NodesSeenBy(*node);
      if (nerr) return nerr;
      if (!have_first) {
        first = ranges;
        first_roles = roles(nodes);
        have_first = true;
      } else if (ranges != first) {
        return textfmt::Errorf(Kind::kNotReady, "%s: another slot map than its peers", node->Address());
      } else if (roles(nodes) != first_roles) {
        return textfmt::Errorf(Kind::kNotReady, "%s: other roles than its peers see", node->Address());
      }
      auto [repl, ierr] = node->Command({"INFO", "replication"});
      if (ierr) return ierr;
      // Agreement on roles is not enough: a replica may still be connecting to its master or
      // loading its data. Masters have no such link and pass.
      if (InfoField(repl.str, "role") == "slave" && InfoField(repl.str, "master_link_status") != "up") {
        return textfmt::Errorf(Kind::kNotReady, "%s: replication link down", node->Address());
      }
    }
    if (!have_first) return errors::Error(Kind::kState, "no cluster node is running");
    return {};
  };
  const auto deadline = std::chrono::steady_clock::now() + options_.converge_timeout;
  errors::Error last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = check();
    if (!last) return {};
    std::this_thread::sleep_for(50ms);
  }
  return textfmt::Errorf(Kind::kTimeout, "the cluster did not converge: %s", last.Text());
}

// Stops the node without waiting for the others to notice, so a test can watch the time in
// between; WaitConverged is the call to make afterwards. The entry stays in nodes_.
errors::Error RedisCluster::Kill(const std::string& address) {
  RedisServer* node = Node(address);
  if (node == nullptr) return textfmt::Errorf(Kind::kNotFound, "no cluster node at %s", address);
  return node->Stop();
}

errors::Error RedisCluster::Failover(const std::string& replica_address) const {
  // A manual fail-over that the master does not let through in time is
  // aborted by the replica (after 5 s): send it again until it holds.
  constexpr auto kResend = 10s;
  const auto deadline = std::chrono::steady_clock::now() + options_.converge_timeout;
  std::optional<std::chrono::steady_clock::time_point> sent;
  while (std::chrono::steady_clock::now() < deadline) {
    auto [repl, err] = Command(replica_address, {"INFO", "replication"});
    if (err) return err;
    // Checked before anything is sent, so a node that is already a master gets no CLUSTER
    // FAILOVER, which Redis accepts from replicas alone.
    if (InfoField(repl.str, "role") == "master") return WaitConverged();
    // Redis replies before the fail-over is done, so success is read from the role. Resending
    // waits for more than 10 s, well past the 5 s after which the replica gives up, and so does
    // not disturb an attempt under way.
    if (!sent || std::chrono::steady_clock::now() - *sent > kResend) {
      if (auto [r, ferr] = Command(replica_address, {"CLUSTER", "FAILOVER"}); ferr) return ferr;
      sent = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(50ms);
  }
  return textfmt::Errorf(Kind::kTimeout, "%s did not become a master", replica_address);
}

// Moves count slots between two masters with their keys. The addresses are translated first
// because redis-cli takes node ids for the source and target; from_address doubles as its way into
// the cluster.
errors::Error RedisCluster::Reshard(const std::string& from_address, const std::string& to_address, int count) const {
  auto [from, ferr] = NodeId(from_address);
  if (ferr) return ferr;
  auto [to, terr] = NodeId(to_address);
  if (terr) return terr;
  auto [out, err] = RunCli({"--cluster", "reshard", from_address, "--cluster-from", from, "--cluster-to", to,
                            "--cluster-slots", std::to_string(count), "--cluster-yes"},
                           5min);
  if (err) return err;
  return WaitConverged();
}

// Leaves the slot half moved on purpose: the old master still owns it and answers ASK for keys
// that it does not hold. No wait for convergence follows, since the owner has not changed.
// EndSlotMove completes the move.
errors::Error RedisCluster::BeginSlotMove(long long slot, const std::string& to_address) const {
  auto [from_address, err] = MasterOfSlot(slot);
  if (err) return err;
  auto [from, ferr] = NodeId(from_address);
  if (ferr) return ferr;
  auto [to, terr] = NodeId(to_address);
  if (terr) return terr;
  const std::string s = std::to_string(slot);
  // The target goes first. Once the source is migrating it sends clients there with ASK, and a
  // target not yet importing would send them back with MOVED.
  if (auto [r, e] = Command(to_address, {"CLUSTER", "SETSLOT", s, "IMPORTING", from}); e) return e;
  return Command(from_address, {"CLUSTER", "SETSLOT", s, "MIGRATING", to}).err;
}

// Moves the remaining keys and then hands the slot over. The owner is looked up again here, and it
// is still the source, because BeginSlotMove does not change it.
errors::Error RedisCluster::EndSlotMove(long long slot, const std::string& to_address) const {
  auto [from_address, err] = MasterOfSlot(slot);
  if (err) return err;
  auto [to, terr] = NodeId(to_address);
  if (terr) return terr;
  const auto colon = to_address.rfind(':');
  if (colon == std::string::npos) return errors::Error(Kind::kInvalid, "bad address " + to_address);
  const std::string s = std::to_string(slot);
  // MIGRATE deletes the moved keys at the source, so asking again yields the next batch. 250 keys
  // go as 100, 100 and 50, and a fourth, empty reply ends the loop.
  for (;;) {
    auto [keys, kerr] = Command(from_address, {"CLUSTER", "GETKEYSINSLOT", s, "100"});
    if (kerr) return kerr;
    if (keys.elements.empty()) break;
    std::vector<std::string> migrate = {"MIGRATE", to_address.substr(0, colon), to_address.substr(colon + 1), "", "0",
                                        "10000"};
    // AUTH has to come before KEYS, because MIGRATE takes everything after KEYS as key names.
    if (!options_.password.empty()) migrate.insert(migrate.end(), {"AUTH", options_.password});
    migrate.push_back("KEYS");
    for (const auto& k : keys.elements) migrate.push_back(k.str);
    if (auto [r, merr] = Command(from_address, migrate); merr) return merr;
  }
  // The importing node first, as redis-cli does, so that it owns the slot before the others say so.
  if (auto [r, e] = Command(to_address, {"CLUSTER", "SETSLOT", s, "NODE", to}); e) return e;
  auto [masters, merr] = Masters();
  if (merr) return merr;
  for (const auto& m : masters) {
    // The target already knows. A killed master can still be listed as healthy until its peers
    // notice, and a command sent to it would make the whole move fail.
    if (m.address == to_address || !Node(m.address)->Running()) continue;
    if (auto [r, e] = Command(m.address, {"CLUSTER", "SETSLOT", s, "NODE", to}); e) return e;
  }
  return WaitConverged();
}

// Reads how far a master and its first healthy replica have come in the replication stream. The
// master is asked first, so under writes the replica's number can be the newer one, and the
// difference is not an exact lag.
errors::Result<RedisCluster::ReplicationOffsets> RedisCluster::Offsets(
    const std::string& master_address) const {
  auto [replica, err] = ReplicaOf(master_address);
  if (err) return {{}, err};
  auto [m, merr] = Command(master_address, {"INFO", "replication"});
  if (merr) return {{}, merr};
  auto [r, rerr] = Command(replica.address, {"INFO", "replication"});
  if (rerr) return {{}, rerr};
  return {{std::atoll(InfoField(m.str, "master_repl_offset").c_str()),
           std::atoll(InfoField(r.str, "slave_repl_offset").c_str())},
          {}};
}

}  // namespace testsupport
