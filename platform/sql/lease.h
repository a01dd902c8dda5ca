// A connection taken from a pool; it goes back when the lease ends.
#pragma once

#include <chrono>
#include <memory>

#include "platform/sql/driver.h"

namespace sql {

class DB;

class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<DB> pool, std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      Release();
      pool_ = std::move(other.pool_);
      conn_ = std::move(other.conn_);
      created_ = other.created_;
    }
    return *this;
  }
  ~Lease() { Release(); }

  Conn* operator->() const { return conn_.get(); }
  explicit operator bool() const { return conn_ != nullptr; }

  // Hands the connection back (the pool drops it when it is broken).
  void Release();

 private:
  std::shared_ptr<DB> pool_;
  std::unique_ptr<Conn> conn_;
  std::chrono::steady_clock::time_point created_;
};

}  // namespace sql
