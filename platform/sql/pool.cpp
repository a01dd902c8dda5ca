/*
 * Shares a limited number of database connections among threads. Acquire hands out an idle
 * connection or opens one, waiting while the limit is reached, and the lease gives it back through
 * Put, which keeps or closes it. The lists, limits and counters are guarded by mu_, while
 * connecting, checking and closing are done with it unlocked, since they can block on the network.
 * open_ counts idle and leased connections and those still being opened.
 */
#include "platform/sql/pool.h"

#include <vector>

#include "platform/textfmt/textfmt.h"

namespace sql {
namespace {

errors::Error ErrPoolClosed() { return errors::Error(errors::Kind::kState, "sql: database is closed"); }

}  // namespace

// Moving conn_ out makes a second call do nothing. The local pointer keeps the pool alive during
// Put, even if this lease was its last owner.
void Lease::Release() {
  if (!conn_) return;
  std::shared_ptr<DB> pool = std::move(pool_);
  pool->Put(std::move(conn_), created_);
}

DB::~DB() {
  // Leases hold the pool, so only idle connections are left here.
  idle_.clear();
}

// A lifetime of 0 means no limit. Age counts from the opening of the connection, not from its last
// use.
bool DB::Expired(Clock::time_point created, Clock::time_point now) const {
  return max_lifetime_.count() > 0 && now - created >= max_lifetime_;
}

errors::Result<Lease> DB::Acquire() {
  std::unique_lock lock(mu_);
  bool counted_wait = false;
  // The lock is dropped in several places below, so each pass checks closed_, the idle list and
  // the limit afresh.
  for (;;) {
    if (closed_) return {Lease(), ErrPoolClosed()};
    if (!idle_.empty()) {
      Idle item = std::move(idle_.back());  // the most recently used one
      idle_.pop_back();
      if (Expired(item.created, Clock::now())) {
        --open_;
        ++lifetime_closed_;
        lock.unlock();
        item.conn.reset();
        cv_.notify_one();
        lock.lock();
        continue;
      }
      lock.unlock();
      if (item.conn->StillAlive()) return {Lease(shared_from_this(), std::move(item.conn), item.created), errors::Error()};
      item.conn.reset();
      lock.lock();
      // The slot is given up only after the dead connection is closed, so the limit also covers
      // connections being closed here.
      --open_;
      cv_.notify_one();
      continue;
    }
    if (max_open_ > 0 && open_ >= max_open_) {
      // Counts a call once, however often it wakes up and has to wait again.
      if (!counted_wait) {
        ++wait_count_;
        counted_wait = true;
      }
      cv_.wait(lock);
      continue;
    }
    // Takes the slot before unlocking; otherwise several threads could pass the limit check
    // together while their connects are running.
    ++open_;
    lock.unlock();
    auto [conn, err] = connector_->Connect();
    if (err || !conn) {
      lock.lock();
      --open_;
      lock.unlock();
      // The failed connect freed a slot, and no Put will follow to wake a waiter for it.
      cv_.notify_one();
      if (!err) err = errors::Error(errors::Kind::kFailed, "sql: driver returned no connection");
      return {Lease(), err};
    }
    return {Lease(shared_from_this(), std::move(conn), Clock::now()), errors::Error()};
  }
}

void DB::Put(std::unique_ptr<Conn> conn, Clock::time_point created) {
  std::unique_lock lock(mu_);
  const bool expired = Expired(created, Clock::now());
  // A connection that fails any of these tests is closed below. That frees a slot, so a waiter is
  // woken in both cases.
  if (!closed_ && !expired && !conn->Broken() && static_cast<int>(idle_.size()) < max_idle_) {
    idle_.push_back(Idle{std::move(conn), created});
    lock.unlock();
    cv_.notify_one();
    return;
  }
  --open_;
  if (expired) ++lifetime_closed_;
  lock.unlock();
  cv_.notify_one();
  conn.reset();
}

errors::Error DB::Ping() {
  auto [lease, err] = Acquire();
  if (err) return err;
  return lease->Ping();
}

errors::Result<Result> DB::Exec(std::string_view query, std::span<const Value> args) {
  auto [lease, err] = Acquire();
  if (err) return {Result(), err};
  return lease->Exec(query, args);
}

errors::Result<Rows> DB::Query(std::string_view query, std::span<const Value> args) {
  auto [lease, err] = Acquire();
  if (err) return {Rows(), err};
  auto [source, qerr] = lease->Query(query, args);
  if (qerr) return {Rows(), qerr};
  // Rows takes the lease along, so the connection stays in use until the rows are closed.
  return {Rows(std::move(source), std::move(lease)), errors::Error()};
}

Row DB::QueryRow(std::string_view query, std::span<const Value> args) {
  auto [rows, err] = Query(query, args);
  if (err) return Row(err);
  if (!rows.Next()) {
    // Next() returns false on errors as well, so a real error goes before "no rows".
    errors::Error end = rows.Err();
    return Row(end ? end : ErrNoRows());
  }
  auto [columns, cerr] = rows.Columns();
  auto values = rows.Values();
  Row row(std::move(columns), std::vector<Cell>(values.begin(), values.end()));
  if (auto close_err = rows.Close()) return Row(close_err);
  return row;
}

void DB::SetMaxIdleConns(int n) {
  // Declared outside the locked block, so the surplus connections are closed after mu_ is
  // released.
  std::vector<Idle> extra;
  {
    std::lock_guard lock(mu_);
    if (n < 0) n = 0;
    if (max_open_ > 0 && n > max_open_) n = max_open_;
    max_idle_ = n;
    while (static_cast<int>(idle_.size()) > max_idle_) {
      extra.push_back(std::move(idle_.front()));  // the least recently used first
      idle_.pop_front();
      --open_;
    }
  }
  cv_.notify_all();
}

void DB::SetMaxOpenConns(int n) {
  bool lower_idle = false;
  {
    std::lock_guard lock(mu_);
    max_open_ = n < 0 ? 0 : n;
    lower_idle = max_open_ > 0 && max_idle_ > max_open_;
  }
  // SetMaxIdleConns locks mu_ itself, so it must be called after the block above. With an idle
  // limit of 10, lowering the open limit to 4 lowers both to 4.
  if (lower_idle) SetMaxIdleConns(n);
  cv_.notify_all();
}

void DB::SetConnMaxLifetime(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  max_lifetime_ = d.count() < 0 ? std::chrono::nanoseconds(0) : d;
}

PoolStats DB::Stats() const {
  std::lock_guard lock(mu_);
  PoolStats s;
  s.max_open = max_open_;
  s.max_idle = max_idle_;
  s.max_lifetime = max_lifetime_;
  s.open = open_;
  s.idle = static_cast<int>(idle_.size());
  // Includes connections that are just being opened or checked, since open_ already counts them.
  s.in_use = open_ - s.idle;
  s.wait_count = wait_count_;
  s.max_lifetime_closed = lifetime_closed_;
  return s;
}

// Waiters wake up and get the closed error. Leased connections keep working and are closed by Put
// when they come back; the idle ones are closed on return, outside the lock.
errors::Error DB::Close() {
  std::deque<Idle> idle;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {};
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
  }
  cv_.notify_all();
  return {};
}

// Makes no connection itself, so an unreachable server is noticed only at the first use, for
// instance by Ping().
errors::Result<std::shared_ptr<DB>> Open(std::string_view driver_name, std::string_view dsn) {
  auto driver = LookupDriver(driver_name);
  if (!driver) {
    return {nullptr, textfmt::Errorf(errors::Kind::kInvalid, "sql: unknown driver %q", driver_name)};
  }
  auto [connector, err] = driver->OpenConnector(dsn);
  if (err) return {nullptr, err};
  return {std::make_shared<DB>(std::move(connector)), errors::Error()};
}

}  // namespace sql
