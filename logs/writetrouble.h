// What the writer tells standard error about lines it cannot write.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

namespace logs::detail {

// Tells standard error when the writer starts to lose lines and when it
// writes again: one line each per episode, not per lost line.
//   "logs: cannot write <path>: <reason>"
//   "logs: writing <path> again (lines dropped: <n>)"
class WriteTrouble {
 public:
  // lines could not be written to path, for this reason.
  void Dropped(const std::string& path, std::error_code reason, std::size_t lines);
  // Lines reached path.
  void Written(const std::string& path);

 private:
  bool failing_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace logs::detail
