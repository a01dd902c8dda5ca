// What the holder hands out: one Redis server (PooledClient) or a Redis
// Cluster (ClusterClient), both safe for use by many threads.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "pkg/redis/reply.h"
#include "platform/errors/errors.h"

namespace redis {

class UniversalClient {
 public:
  virtual ~UniversalClient() = default;

  // Sends one command and waits for its reply; arguments are binary-safe.
  // A cluster client routes it by the slot of args[1], the key.
  [[nodiscard]] virtual std::pair<Reply, errors::Error> Do(std::span<const std::string_view> args) = 0;
  [[nodiscard]] std::pair<Reply, errors::Error> Do(std::initializer_list<std::string_view> args) {
    return Do(std::span<const std::string_view>(args.begin(), args.size()));
  }

  // What a new client must pass before it becomes current: PING answered by
  // the server, or by every master of a cluster whose slots are all served.
  virtual errors::Error Prove() = 0;

  // Whether every key has a server to go to right now (always for one server).
  virtual bool Covered() const { return true; }
};

}  // namespace redis
