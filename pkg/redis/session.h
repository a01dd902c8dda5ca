// Commands of one caller in a row, on one client.
//
// The connection taken from a server's pool for the first command to that
// server is kept for the ones after it, so the pool's check of an idle
// connection (one system call) runs once per session and server instead of
// once per command. A connection that breaks is given back (the pool drops
// it) and the next command takes another. A cluster client gives back every
// connection it keeps before it follows a redirection or refreshes its map.
//
// A session is used by one thread at a time and keeps its client alive;
// end it to pick up a client that a reload made current.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "pkg/redis/held_connections.h"
#include "pkg/redis/pooled_client.h"

namespace redis {

class Session {
 public:
  explicit Session(std::shared_ptr<PooledClient> client) : client_(std::move(client)) {}

  // As PooledClient::Do.
  errors::Result<Reply> Do(std::span<const std::string_view> args) {
    return client_->Do(args, held_);
  }
  errors::Result<Reply> Do(std::initializer_list<std::string_view> args) {
    return Do(std::span<const std::string_view>(args.begin(), args.size()));
  }

 private:
  std::shared_ptr<PooledClient> client_;
  HeldConnections held_;  // declared after client_: given back before the client can go
};

}  // namespace redis
