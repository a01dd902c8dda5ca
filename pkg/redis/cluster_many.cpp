// Many commands on a cluster: one round trip per master, then the
// redirected ones followed one at a time, in command order.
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

  // The commands of each master, in their order.
  struct Node {
    std::string address;
    std::vector<std::size_t> indexes;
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
    if (it == nodes.end()) it = nodes.insert(nodes.end(), Node{*owner, {}});
    it->indexes.push_back(i);
  }

  std::vector<CommandArgs> batch;
  std::vector<errors::Error> node_replies;
  for (const Node& node : nodes) {
    batch.clear();
    node_replies.clear();
    for (std::size_t i : node.indexes) batch.push_back(commands[i]);
    const std::shared_ptr<ConnectionPool> pool = Pool(node.address);  // outlives the lease
    // What goes unanswered here is sent again below, where its failure counts.
    errors::Result<Lease> leased = pool->Acquire();
    std::size_t answered = 0;
    if (!leased.err) {
      const errors::Result<std::size_t> sent = leased.value->SendMany(batch, node_replies);
      answered = sent.value;
      if (answered == 0 && ClosedAfterServing(*leased.value, sent.err)) {
        // Reset while it sat idle: once more at once on a fresh one.
        leased.value = Lease();
        errors::Result<Lease> fresh = pool->Acquire(ConnectionPool::Take::kFresh);
        if (!fresh.err) answered = fresh.value->SendMany(batch, node_replies).value;
      }
    }
    for (std::size_t j = 0; j < answered; ++j) replies[node.indexes[j]] = std::move(node_replies[j]);
    if (answered > 0 && unreachable_since_.load(std::memory_order_relaxed) != 0) {
      unreachable_since_.store(0, std::memory_order_relaxed);
    }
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
