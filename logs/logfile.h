// The writer's open log file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace logs::detail {

// Owns one file descriptor; closes it when replaced or destroyed.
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
  void reset(int fd = -1);  // a failure to close is ignored

 private:
  int fd_ = -1;
};

// Creates dir and its missing parents with mode 0755 (less the umask).
// False when it still does not exist afterwards.
bool MakeDirs(const std::string& dir);

// The file lines are appended to. Its operations report why they failed;
// the writer decides what to tell (see WriteTrouble).
class LogFile {
 public:
  // Closes the open file, makes sure dir exists and opens path for appending
  // (created with mode 0644, less the umask; not inherited by child
  // processes). Empty on success, else why the open failed.
  std::error_code Open(const std::string& dir, const std::string& path);
  void Close() { fd_.reset(); }
  bool IsOpen() const { return static_cast<bool>(fd_); }

  struct WriteResult {
    std::size_t written = 0;  // bytes written before a failure, or all of them
    std::error_code error;
  };
  // Appends text in as few writes as the kernel allows; stops at the first
  // failure.
  WriteResult Write(std::string_view text);

 private:
  UniqueFd fd_;
};

}  // namespace logs::detail
