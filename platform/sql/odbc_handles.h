// The RAII holders of unixODBC handles.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <utility>

namespace sql::odbc {

template <SQLSMALLINT Type>
class Handle {
 public:
  Handle() = default;
  explicit Handle(SQLHANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, SQLHANDLE{})) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      // Frees the handle held so far, which would leak if it were just overwritten.
      reset();
      h_ = std::exchange(other.h_, SQLHANDLE{});
    }
    return *this;
  }
  ~Handle() { reset(); }

  SQLHANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }
  void reset() {
    // Clears h_ as it frees, so a second reset or the destructor does nothing.
    if (h_ != SQL_NULL_HANDLE) SQLFreeHandle(Type, std::exchange(h_, SQLHANDLE{}));
  }

 private:
  SQLHANDLE h_ = SQL_NULL_HANDLE;
};

using EnvHandle = Handle<SQL_HANDLE_ENV>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

// A connection handle, disconnected before it is freed.
class DbcHandle {
 public:
  explicit DbcHandle(SQLHANDLE h) : h_(h) {}
  DbcHandle(DbcHandle&&) noexcept = default;
  ~DbcHandle() {
    // A moved-from DbcHandle still has connected_ set, since a defaulted move only copies a bool,
    // but its h_ is null; testing both stops it from disconnecting a handle it no longer owns.
    if (h_ && connected_) SQLDisconnect(h_.get());
  }
  SQLHANDLE get() const { return h_.get(); }
  void MarkConnected() { connected_ = true; }

 private:
  Handle<SQL_HANDLE_DBC> h_;
  bool connected_ = false;
};

}  // namespace sql::odbc
