// A Redis client with its own connection pool, safe for use by many threads.
// Creating it does not connect; the first command opens the first connection.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "pkg/redis/options.h"
#include "pkg/redis/reply.h"
#include "platform/errors/errors.h"

namespace redis {

class ConnectionPool;

class PooledClient {
 public:
  explicit PooledClient(Options options);
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  ~PooledClient();

  // Sends one command on a pooled connection and waits for the reply.
  // Arguments are binary-safe. Failures: kReply for an error reply known to
  // be about the command or its key (CommandFault), kNotReady for every other
  // error reply, a refused AUTH or SELECT of a new connection included (an
  // error reply keeps the connection in the pool); kUnavailable, kTimeout,
  // kClosed when the server cannot be reached or does not answer in time;
  // kProtocol, kInvalid.
  [[nodiscard]] std::pair<Reply, errors::Error> Do(std::span<const std::string_view> args);
  [[nodiscard]] std::pair<Reply, errors::Error> Do(std::initializer_list<std::string_view> args) {
    return Do(std::span<const std::string_view>(args.begin(), args.size()));
  }

  errors::Error Ping() { return Do({"PING"}).second; }

  // The options in force, defaults applied.
  const Options& options() const { return options_; }
  // Connections open right now (idle and in use).
  int OpenConnections() const;

 private:
  const Options options_;
  const std::unique_ptr<ConnectionPool> pool_;
};

}  // namespace redis
