// A Redis Cluster client: one connection pool per master, each command sent
// to the master of its key's slot.
//
// The slot map is read with CLUSTER SLOTS from a known master or a seed,
// one refresh at a time, and after redirections or failures at most once per
// options.map_refresh_interval. MOVED patches the map for its slot, refreshes
// it (unless one was made within the interval) and resends the command to
// the new owner; ASK sends ASKING and the command to the named node once,
// leaving the map as it is. A node that cannot be reached, or CLUSTERDOWN,
// refreshes the map: when the slot has another owner then (a promoted
// replica), the command goes there at once. TRYAGAIN, CLUSTERDOWN, a slot
// nobody serves, a node that cannot be reached and a redirection loop that
// outlasts its hops come back as retryable errors, so a caller that waits
// them out follows a replica the cluster promotes without any change of
// settings.
#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/cluster_counters.h"
#include "pkg/redis/options.h"
#include "pkg/redis/reply.h"
#include "pkg/redis/slot_map.h"
#include "platform/errors/errors.h"

namespace redis {

class Connection;
class ConnectionPool;
class HeldConnections;

class ClusterClient {
 public:
  // Does not connect. options.cluster holds the seeds ("host:port" of any
  // nodes); the rest applies to every node but addr, which is not used. No
  // seed, a bad one or a db other than 0 is kInvalid. The counters must
  // outlive the client.
  static errors::Result<std::shared_ptr<ClusterClient>> Make(Options options,
                                                                                   ClusterCounters& counters);
  ~ClusterClient();
  ClusterClient(const ClusterClient&) = delete;
  ClusterClient& operator=(const ClusterClient&) = delete;

  // Routes by the slot of args[1]; a command without a key goes to the
  // master of slot 0. With held (see session.h), the first try goes on the
  // connection kept there for that master, or on one then kept; every kept
  // connection is given back before a redirection is followed or the map
  // refreshed.
  errors::Result<Reply> Do(std::span<const std::string_view> args,
                                                   HeldConnections* held = nullptr);
  errors::Result<Reply> Do(std::initializer_list<std::string_view> args,
                                                   HeldConnections* held = nullptr) {
    return Do(std::span<const std::string_view>(args.begin(), args.size()), held);
  }

  // Many commands, each routed as Do routes it, in one round trip per master
  // (cluster_many.cpp): the commands of a master in their order on one of
  // its connections, every master written to before any reply is read (a
  // connection of each is held meanwhile, or, while a fail-over is awaited,
  // a connection of its own bounded as Do's tries are); a command redirected
  // (MOVED, ASK) is then followed as Do follows it, in the order of the
  // commands. Replies and the result as
  // for Connection::SendMany: reply_errors in command order, and fewer
  // answered than commands only with the failure of the first one left
  // unanswered (an unreachable master: its commands from the first one
  // not answered on).
  errors::Result<std::size_t> SendMany(std::span<const std::span<const std::string_view>> commands,
                                       std::vector<errors::Error>& reply_errors);

  // Reads the slot map, which must cover every slot, and PINGs every master.
  errors::Error Prove();
  // Whether the map in force covers every slot.
  bool Covered() const;
  // True from a command whose master could not be reached while the map
  // still named it, until a command goes through (for SendMany: until every
  // master answers) or the slot's owner changed, for at most
  // kFailoverWindow: the cluster may promote a replica any moment (a master
  // without one is then waited out as any outage).
  bool AwaitsFailover() const;
  static constexpr std::chrono::seconds kFailoverWindow{60};
  // Meanwhile each try (and each master's part of SendMany) has a
  // connection of its own whose connect and reply
  // are bounded by this (or the dial and read time-outs, when shorter): a
  // master cut off without a reset would otherwise hold a try for the whole
  // read time-out, and a promotion during it would be followed that late.
  static constexpr std::chrono::milliseconds kFailoverTry{750};

  // The masters of the map in force.
  std::vector<std::string> Masters() const;
  // Connections open right now, over every pool.
  int OpenConnections() const;

 private:
  ClusterClient(Options options, ClusterCounters& counters);

  // Starts the wait AwaitsFailover tells of, unless one runs.
  void AwaitFailover();
  // A connection of its own to the node at address, its connect and each
  // reply bounded by kFailoverTry.
  errors::Result<std::unique_ptr<Connection>> OpenBounded(const std::string& address) const;
  // One command on such a connection.
  errors::Result<Reply> SendBounded(const std::string& address, std::span<const std::string_view> args,
                                    bool asking);
  // The pool of the node at address, made on first use.
  std::shared_ptr<ConnectionPool> Pool(const std::string& address);
  std::shared_ptr<const SlotMap> Map() const;
  // Reads the map anew, asking the masters of the map in force and then the
  // seeds, the node at avoid last. A refresh that another thread started
  // meanwhile stands for this one.
  errors::Error Refresh(std::string_view avoid = {});
  // Refresh, unless one ended within options_.map_refresh_interval: then the
  // map in force stands.
  void RefreshAtMostOften(std::string_view avoid = {});
  errors::Error RefreshFrom(const std::vector<std::string>& candidates);
  void Install(SlotMap map);
  errors::Result<Reply> Send(const std::string& address,
                                                     std::span<const std::string_view> args, bool asking);

  const Options options_;  // defaults applied
  ClusterCounters& counters_;

  mutable std::mutex mu_;  // guards map_ and pools_
  std::shared_ptr<const SlotMap> map_;
  std::map<std::string, std::shared_ptr<ConnectionPool>, std::less<>> pools_;

  std::mutex refresh_mu_;            // one refresh at a time
  std::atomic<std::uint64_t> refreshes_{0};  // refreshes that ended, to spot one that ran meanwhile
  std::atomic<std::int64_t> refreshed_at_{0};  // steady-clock nanoseconds at the end of the last one
  // Steady-clock nanoseconds of the first of the failed tries that await a
  // fail-over; 0: none.
  std::atomic<std::int64_t> unreachable_since_{0};
};

}  // namespace redis
