// sql::DB, a pool of connections of one driver, safe for use from many threads.
//
// The pool opens connections lazily. It keeps at most MaxIdle connections
// idle (default 2), opens at most MaxOpen connections (0: no limit; callers
// wait for a free one, without a deadline), and retires a connection older
// than MaxLifetime (0 or less: never). An idle connection that the driver
// finds dead is dropped before reuse; a connection a failure left broken is
// dropped when it comes back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/sql/driver.h"
#include "platform/sql/lease.h"
#include "platform/sql/result.h"
#include "platform/sql/rows.h"
#include "platform/sql/value.h"

namespace sql {

struct PoolStats {
  int max_open = 0;
  int max_idle = 0;
  std::chrono::nanoseconds max_lifetime{0};
  int open = 0;    // open connections, in use or idle
  int in_use = 0;
  int idle = 0;
  std::int64_t wait_count = 0;          // waits for a free connection
  std::int64_t max_lifetime_closed = 0; // connections retired for their age
};

class DB : public std::enable_shared_from_this<DB> {
 public:
  static constexpr int kDefaultMaxIdle = 2;

  explicit DB(std::unique_ptr<Connector> connector) : connector_(std::move(connector)) {}
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  // Takes a connection (connecting if needed) and checks that the server answers.
  errors::Error Ping();
  errors::Result<Result> Exec(std::string_view query, std::span<const Value> args = {});
  // The cursor holds a connection until it is closed or read to its end.
  errors::Result<Rows> Query(std::string_view query, std::span<const Value> args = {});
  Row QueryRow(std::string_view query, std::span<const Value> args = {});

  // n <= 0 keeps no idle connection; never more than MaxOpen when that is set.
  void SetMaxIdleConns(int n);
  // n <= 0: no limit. Lowers MaxIdle to n when that is higher.
  void SetMaxOpenConns(int n);
  // d <= 0: connections are never retired for their age.
  void SetConnMaxLifetime(std::chrono::nanoseconds d);
  PoolStats Stats() const;

  // Closes the idle connections and refuses new work; connections in use are
  // closed when they come back. Waiting callers get an error.
  errors::Error Close();

 private:
  friend class Lease;
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point created;
  };

  errors::Result<Lease> Acquire();
  void Put(std::unique_ptr<Conn> conn, Clock::time_point created);
  bool Expired(Clock::time_point created, Clock::time_point now) const;

  const std::unique_ptr<Connector> connector_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;
  int open_ = 0;
  int max_open_ = 0;
  int max_idle_ = kDefaultMaxIdle;
  std::chrono::nanoseconds max_lifetime_{0};
  std::int64_t wait_count_ = 0;
  std::int64_t lifetime_closed_ = 0;
  bool closed_ = false;
};

// Opens a pool for the driver registered under driver_name. Connects to
// nothing yet; fails only when the driver is unknown or rejects dsn.
errors::Result<std::shared_ptr<DB>> Open(std::string_view driver_name, std::string_view dsn);

}  // namespace sql
