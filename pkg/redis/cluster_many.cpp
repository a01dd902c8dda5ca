// Many commands on a cluster: one round trip per master, every master
// written to before any reply is read, then the redirected ones followed
// one at a time, in command order.
#include <algorithm>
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
    errors::Error err;  // of the write or the read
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
  // unanswered here is sent again below, where its failure counts.
  for (Node& node : nodes) {
    node.pool = Pool(node.address);
    errors::Result<Lease> leased = node.pool->Acquire();
    if (leased.err) {
      node.err = std::move(leased.err);
      continue;
    }
    node.lease = std::move(leased.value);
    node.err = node.lease->WriteMany(node.batch);
  }
  std::vector<errors::Error> node_replies;
  const auto take = [&](const Node& node, std::size_t answered) {
    for (std::size_t j = 0; j < answered; ++j) replies[node.indexes[j]] = std::move(node_replies[j]);
    if (answered > 0 && unreachable_since_.load(std::memory_order_relaxed) != 0) {
      unreachable_since_.store(0, std::memory_order_relaxed);
    }
  };
  std::vector<Node*> reset;  // closed while idle: once more on a fresh connection
  for (Node& node : nodes) {
    if (!node.lease) continue;
    node_replies.clear();
    std::size_t answered = 0;
    if (!node.err) {
      auto [read, err] = node.lease->ReadMany(node.batch.size(), node_replies);
      answered = read;
      node.err = std::move(err);
    }
    if (answered == 0 && ClosedAfterServing(*node.lease, node.err)) reset.push_back(&node);
    node.lease = Lease();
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

  // In command order: what a master did not answer, and what it redirected,
  // goes again one at a time as Do sends it (refresh, a promoted replica,
  // MOVED and ASK followed and counted there).
  for (std::size_t i = 0; i < n; ++i) {
    errors::Error err;
    if (!replies[i]) {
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
