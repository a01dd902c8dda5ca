// Many commands on a cluster: one round trip per master, every master
// written to before any reply is read, then the redirected ones followed
// one at a time, in command order.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/redis/cluster_client.h"
#include "pkg/redis/connection.h"
#include "pkg/redis/connection_pool.h"
#include "pkg/redis/reason.h"
#include "pkg/redis/redirect.h"
#include "pkg/redis/slot.h"
#include "platform/textfmt/textfmt.h"

namespace redis {
namespace {

using errors::Kind;
using CommandArgs = std::span<const std::string_view>;

bool ErrorReply(const errors::Error& err) { return err.kind() == Kind::kReply || err.kind() == Kind::kNotReady; }

bool Unreachable(const errors::Error& err) {
  return err.kind() == Kind::kUnavailable || err.kind() == Kind::kTimeout || err.kind() == Kind::kClosed;
}

int SlotOf(CommandArgs args) { return args.size() > 1 ? KeySlot(args[1]) : 0; }

}  // namespace

errors::Result<std::size_t> ClusterClient::SendMany(std::span<const CommandArgs> commands,
                                                    std::vector<errors::Error>& reply_errors) {
  const std::size_t n = commands.size();
  std::shared_ptr<const SlotMap> map = Map();
  const auto unserved = [&] {
    for (CommandArgs args : commands) {
      if (map->Owner(SlotOf(args)) == nullptr) return true;
    }
    return false;
  };
  if (unserved()) {
    RefreshAtMostOften();
    map = Map();
  }

  // The commands of each master, in their order. Masters are taken in
  // address order, so that clients sharing pools lease them in one order.
  struct Node {
    std::string address;
    std::vector<std::size_t> indexes;
    std::vector<CommandArgs> batch;
    std::shared_ptr<ConnectionPool> pool;  // outlives the lease
    Lease lease;
    std::unique_ptr<Connection> own;  // instead of a lease while a fail-over is awaited
    errors::Error err;  // of the write or the read
    Connection* conn() const { return own ? own.get() : lease ? &*lease : nullptr; }
  };
  std::vector<Node> nodes;
  std::vector<std::optional<errors::Error>> replies(n);  // set once answered
  for (std::size_t i = 0; i < n; ++i) {
    const int slot = SlotOf(commands[i]);
    const std::string* owner = map->Owner(slot);
    if (owner == nullptr) {
      replies[i] = textfmt::Errorf(Kind::kNotReady, "CLUSTERDOWN Hash slot not served (slot %d)", slot);
      continue;
    }
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) { return node.address == *owner; });
    if (it == nodes.end()) {
      it = nodes.emplace(nodes.end());
      it->address = *owner;
    }
    it->indexes.push_back(i);
    it->batch.push_back(commands[i]);
  }
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.address < b.address; });

  // Every master's pipeline is written before any reply is read. What goes
  // unanswered here is sent again below, where its failure counts. While a
  // fail-over is awaited, each master gets a bounded connection of its own,
  // as Do's tries do, so a silent master gives up its commands soon.
  const bool bounded = AwaitsFailover();
  for (Node& node : nodes) {
    if (bounded) {
      errors::Result<std::unique_ptr<Connection>> opened = OpenBounded(node.address);
      node.err = std::move(opened.err);
      node.own = std::move(opened.value);
    } else {
      node.pool = Pool(node.address);
      errors::Result<Lease> leased = node.pool->Acquire();
      node.err = std::move(leased.err);
      node.lease = std::move(leased.value);
    }
    if (node.conn() != nullptr) node.err = node.conn()->WriteMany(node.batch);
  }
  std::vector<errors::Error> node_replies;
  const auto take = [&](const Node& node, std::size_t answered) {
    for (std::size_t j = 0; j < answered; ++j) replies[node.indexes[j]] = std::move(node_replies[j]);
  };
  std::vector<Node*> reset;  // closed while idle: once more on a fresh connection
  for (Node& node : nodes) {
    if (node.conn() == nullptr) continue;
    node_replies.clear();
    std::size_t answered = 0;
    if (!node.err) {
      auto [read, err] = node.conn()->ReadMany(node.batch.size(), node_replies);
      answered = read;
      node.err = std::move(err);
    }
    if (answered == 0 && node.lease && ClosedAfterServing(*node.lease, node.err)) reset.push_back(&node);
    node.lease = Lease();
    node.own.reset();
    take(node, answered);
  }
  // Only once every lease is back, so that no pool is waited for while
  // another is held out of order.
  for (Node* node : reset) {
    errors::Result<Lease> fresh = node->pool->Acquire(ConnectionPool::Take::kFresh);
    if (fresh.err) continue;
    node_replies.clear();
    take(*node, fresh.value->SendMany(node->batch, node_replies).value);
  }
  // A master the map names that could not be reached starts the wait for a
  // fail-over, as in Do, so that the tries below are bounded already, and
  // the map is read anew, so that a replica promoted meanwhile takes its
  // commands at once. The wait ends once every master answered; while one
  // left commands unanswered, the others' answers say nothing about it. A
  // master that failed a bounded try and still owns its slots is not tried
  // again (as Do gives up on an unreachable master nobody replaced).
  std::vector<const Node*> unreached(n, nullptr);
  bool whole = true;
  for (const Node& node : nodes) {
    if (replies[node.indexes.back()]) continue;
    whole = false;
    if (!Unreachable(node.err)) continue;
    AwaitFailover();
    RefreshAtMostOften(node.address);
    map = Map();
    for (std::size_t i : node.indexes) unreached[i] = &node;
  }
  if (!nodes.empty() && whole && unreachable_since_.load(std::memory_order_relaxed) != 0) {
    unreachable_since_.store(0, std::memory_order_relaxed);
  }

  // In command order: what a master did not answer, and what it redirected,
  // goes again one at a time as Do sends it (refresh, a promoted replica,
  // MOVED and ASK followed and counted there).
  for (std::size_t i = 0; i < n; ++i) {
    errors::Error err;
    if (!replies[i]) {
      if (const Node* node = unreached[i]; node != nullptr) {
        const std::string* owner = map->Owner(SlotOf(commands[i]));
        if (bounded && owner != nullptr && *owner == node->address) return {i, node->err};
      }
      err = Do(commands[i]).err;
      if (err && !ErrorReply(err)) return {i, err};
    } else {
      err = std::move(*replies[i]);
      if (err && ErrorReply(err)) {
        if (ParseRedirect(err.Text())) {
          err = Do(commands[i]).err;
          if (err && !ErrorReply(err)) return {i, err};
        } else if (ReplyReason(err.Text()) == "clusterdown") {
          RefreshAtMostOften();
        }
      }
    }
    reply_errors.push_back(std::move(err));
  }
  return {n, errors::Error{}};
}

}  // namespace redis
