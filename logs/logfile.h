// The writer's open log file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/handles/unique_fd.h"

namespace logs::detail {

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
  handles::UniqueFd fd_;
};

}  // namespace logs::detail
