/*
 * Hands connections out of a mutex-guarded list and takes them back through the lease that carries
 * each one. open_ counts slots, not listed connections: a slot is claimed under the lock before
 * the connect and given up again if the connect fails. Whoever frees a slot or returns a
 * connection wakes one waiter.
 */
#include "pkg/redis/connection_pool.h"

#include "platform/textfmt/textfmt.h"

namespace redis {

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back first; overwriting conn_ would close it while open_
    // still counted it.
    Return();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
    other.pool_ = nullptr;
  }
  return *this;
}

void Lease::Return() {
  if (pool_ != nullptr && conn_ != nullptr) pool_->Release(std::move(conn_));
  pool_ = nullptr;
  conn_.reset();
}

errors::Result<Lease> ConnectionPool::Acquire(Take take) {
  std::unique_ptr<Connection> stale;  // closed outside the lock
  {
    std::unique_lock lock(mu_);
    bool ready = freed_.wait_for(lock, options_.pool_wait,
                                 [&] { return !idle_.empty() || open_ < options_.pool_size; });
    if (!ready) {
      return {Lease(), textfmt::Errorf(errors::Kind::kTimeout, "redis %s: connection pool timeout", options_.addr)};
    }
    if (!idle_.empty() && (take == Take::kAny || open_ >= options_.pool_size)) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      if (take == Take::kAny && conn->Healthy()) return {Lease(this, std::move(conn)), errors::Error{}};
      stale = std::move(conn);  // its slot goes to the fresh connection below
    } else {
      // Counted before the lock is dropped, so that callers connecting at the same time cannot
      // together exceed pool_size.
      ++open_;
    }
  }
  stale.reset();
  auto [conn, err] = Connection::Open(options_);
  if (err) {
    {
      std::lock_guard lock(mu_);
      --open_;
    }
    freed_.notify_one();
    return {Lease(), err};
  }
  return {Lease(this, std::move(conn)), errors::Error{}};
}

void ConnectionPool::Release(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mu_);
    if (conn->Broken()) {
      --open_;
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  freed_.notify_one();
  // A broken connection is closed here, outside the lock.
}

int ConnectionPool::OpenCount() const {
  std::lock_guard lock(mu_);
  return open_;
}

}  // namespace redis
