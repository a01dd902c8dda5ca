// A bounded pool of connections. Acquire hands out a Lease that gives the
// connection back when it ends; a broken connection is dropped instead, and
// an idle one that the server closed is replaced when it is fetched.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "pkg/redis/connection.h"
#include "pkg/redis/options.h"
#include "platform/errors/errors.h"

namespace redis {

class ConnectionPool;

class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) { other.pool_ = nullptr; }
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Return(); }

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }

 private:
  friend class ConnectionPool;
  Lease(ConnectionPool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  void Return();

  ConnectionPool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

class ConnectionPool {
 public:
  // Options must have their defaults applied.
  explicit ConnectionPool(Options options) : options_(std::move(options)) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  enum class Take { kAny, kFresh };

  // An idle connection, or a new one while fewer than pool_size are open;
  // otherwise waits up to pool_wait (kTimeout). kFresh: always a new one,
  // in the place of an idle one when the pool is full. Connects outside the
  // lock.
  errors::Result<Lease> Acquire(Take take = Take::kAny);

  // Open connections: idle, leased and being connected.
  int OpenCount() const;

 private:
  friend class Lease;
  void Release(std::unique_ptr<Connection> conn);

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int open_ = 0;
};

// Runs send(connection) on lease, or on a connection taken from pool when
// lease is empty; when it fails because the server closed a connection that
// had served before (ClosedAfterServing: a reset between commands), runs it
// once more at once on a fresh connection, so that one reset is no outage
// (a command whose reply was lost may reach the server twice). lease ends
// holding the connection used last, or nothing when none could be taken.
template <class Send>
errors::Result<Reply> SendOnce(ConnectionPool& pool, Lease& lease, Send&& send) {
  if (!lease) {
    auto [taken, err] = pool.Acquire();
    if (err) return {{}, err};
    lease = std::move(taken);
  }
  errors::Result<Reply> result = send(*lease);
  if (!result.err || !ClosedAfterServing(*lease, result.err)) return result;
  lease = Lease();  // broken: the pool drops it
  auto [fresh, err] = pool.Acquire(ConnectionPool::Take::kFresh);
  if (err) return {{}, err};
  lease = std::move(fresh);
  return send(*lease);
}

}  // namespace redis
