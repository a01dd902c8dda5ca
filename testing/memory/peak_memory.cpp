/*
 * Both functions go through files under /proc/PID, where a missing process makes the open fail.
 */
#include "testing/memory/peak_memory.h"

#include <fstream>
#include <string>

namespace testsupport {

long PeakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool ResetPeakMemory(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  // Until this flush the write may sit in the buffer and a refusal go unseen.
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace testsupport
