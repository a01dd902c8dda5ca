// The one owner of a file descriptor: move-only, closes it once.
#pragma once

#include "platform/errors/errors.h"

namespace handles {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (a failure to close is ignored) and holds fd.
  void reset(int fd = -1);
  // Closes now and reports the close error ("close: <reason>"), if any.
  errors::Error Close();

 private:
  int fd_ = -1;
};

}  // namespace handles
