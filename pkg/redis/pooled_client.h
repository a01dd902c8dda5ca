// A Redis client with its own connection pools, safe for use by many
// threads: one pool for one server, or, when options.cluster names seed
// nodes, a Redis Cluster client with a pool per master (cluster_client.h).
// Creating it does not connect; the first command opens the first connection.
#pragma once

#include <initializer_list>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redis/options.h"
#include "pkg/redis/reply.h"
#include "platform/errors/errors.h"

namespace redis {

class ClusterClient;
class ClusterCounters;
class ConnectionPool;
class HeldConnections;

class PooledClient {
 public:
  // A cluster client counts its map refreshes and redirections in counters,
  // or in counters of its own when none are given.
  explicit PooledClient(Options options, std::shared_ptr<ClusterCounters> counters = nullptr);
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  ~PooledClient();

  // Sends one command on a pooled connection and waits for the reply.
  // Arguments are binary-safe; a cluster client routes by the slot of
  // args[1], the key. Failures: kReply for an error reply known to be about
  // the command or its key (CommandFault), kNotReady for every other error
  // reply, a refused AUTH or SELECT of a new connection included (an error
  // reply keeps the connection in the pool); kUnavailable, kTimeout, kClosed
  // when the server cannot be reached or does not answer in time; kProtocol,
  // kInvalid.
  errors::Result<Reply> Do(std::span<const std::string_view> args);
  errors::Result<Reply> Do(std::initializer_list<std::string_view> args) {
    return Do(std::span<const std::string_view>(args.begin(), args.size()));
  }

  // Do on the connection kept in held for the command's server, or on one
  // taken from its pool and then kept there (see session.h).
  errors::Result<Reply> Do(std::span<const std::string_view> args, HeldConnections& held);

  // Many commands in order in one round trip (Connection::SendMany) on one
  // pooled connection; failures of the connection as for Do. A cluster
  // client sends one round trip per master (ClusterClient::SendMany).
  errors::Result<std::size_t> SendMany(std::span<const std::span<const std::string_view>> commands,
                                       std::vector<errors::Error>& reply_errors);

  errors::Error Ping() { return Do({"PING"}).err; }
  // What the client must pass before it becomes current: PING answered; for
  // a cluster, a slot map covering every slot and PING answered by every
  // master (a db other than 0 is kInvalid: a cluster has only database 0).
  errors::Error Prove();
  // Whether every key has a server to go to: always for one server; for a
  // cluster, whether the map in force covers every slot.
  bool Covered() const;
  // For a cluster, ClusterClient::AwaitsFailover; false for one server.
  bool AwaitsFailover() const;

  // The options in force, defaults applied.
  const Options& options() const { return options_; }
  // Connections open right now (idle and in use), over every pool.
  int OpenConnections() const;

 private:
  const Options options_;
  // Before cluster_, which counts into them.
  const std::shared_ptr<ClusterCounters> counters_;
  // Set once, by the constructor: the one server's pool, or the cluster
  // client, or why it could not be made.
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<ClusterClient> cluster_;
  errors::Error cluster_err_;
};

}  // namespace redis
