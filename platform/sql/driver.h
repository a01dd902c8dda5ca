// The driver interface of the SQL access layer and the registry of drivers.
//
// A driver turns a connection string into a Connector (rejecting a string it
// cannot read, without connecting); the connector makes connections; a
// connection runs statements. The pool (sql::DB) uses one connection from one
// thread at a time, and always closes a connection's RowSource before it runs
// anything else on that connection.
//
// "mysql" is registered before anyone can look a driver up; other drivers
// join with Register.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/sql/result.h"
#include "platform/sql/value.h"

namespace sql {

// An open result set of a connection.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual const std::vector<std::string>& Columns() const = 0;
  // Moves to the next row: false at the end or on a failure (see Err).
  virtual bool Next() = 0;
  // The current row, one cell per column; valid until Next or Close.
  virtual std::span<const Cell> Values() const = 0;
  // The failure that ended the iteration, if any.
  virtual errors::Error Err() const = 0;
  // Discards the rest of the result; the connection is then free again.
  virtual errors::Error Close() = 0;
};

// A result set without columns or rows: a statement that returns none, run as a query.
class NoRows final : public RowSource {
 public:
  const std::vector<std::string>& Columns() const override { return columns_; }
  bool Next() override { return false; }
  std::span<const Cell> Values() const override { return {}; }
  errors::Error Err() const override { return {}; }
  errors::Error Close() override { return {}; }

 private:
  std::vector<std::string> columns_;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual errors::Error Ping() = 0;
  virtual errors::Result<Result> Exec(std::string_view query, std::span<const Value> args) = 0;
  virtual errors::Result<std::unique_ptr<RowSource>> Query(std::string_view query,
                                                                    std::span<const Value> args) = 0;
  // True once a failure has left the connection unusable; the pool drops it.
  virtual bool Broken() const = 0;
  // Asked before an idle connection is reused; false drops it.
  virtual bool StillAlive() { return true; }
};

class Connector {
 public:
  virtual ~Connector() = default;
  virtual errors::Result<std::unique_ptr<Conn>> Connect() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Reads the connection string; never connects. Error texts never quote it
  // (it may hold a password).
  virtual errors::Result<std::unique_ptr<Connector>> OpenConnector(std::string_view dsn) const = 0;
};

// Registers driver under name; an error when the name is taken or empty.
errors::Error Register(std::string name, std::shared_ptr<const Driver> driver);
// The driver registered under name, or nullptr.
std::shared_ptr<const Driver> LookupDriver(std::string_view name);
// The registered names, sorted.
std::vector<std::string> Drivers();

}  // namespace sql
