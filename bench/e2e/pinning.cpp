/*
 * Chooses cores from the affinity mask of the calling thread and binds threads to them one by one.
 * Linux keeps affinity per thread, so pinning a process means walking its task directory in /proc
 * and setting each thread found there. A child can instead be started already pinned, through
 * taskset.
 */
#include "bench/e2e/pinning.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/textfmt/textfmt.h"

namespace bench_e2e {

namespace {

errors::Error PinTask(pid_t tid, int core) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  if (::sched_setaffinity(tid, sizeof set, &set) != 0) {
    const int err = errno;
    if (err == ESRCH) return {};  // the thread ended meanwhile
    return textfmt::Errorf(errors::Kind::kFailed, "sched_setaffinity %d to core %d: %s", static_cast<int>(tid),
                           core, std::strerror(err));
  }
  return {};
}

}  // namespace

std::optional<Cores> PickCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Reads the calling thread's own mask, so cores must be picked before that thread is pinned:
  // afterwards the mask holds one core and the result is nullopt.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  std::vector<int> cores;
  // Takes the lowest four allowed: a mask of 2, 3, 6, 7, 8 gives redis 2, mock 3, consumer 6,
  // producer 7.
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 4; ++c) {
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  }
  if (cores.size() < 4) return std::nullopt;
  return Cores{cores[0], cores[1], cores[2], cores[3]};
}

errors::Error PinProcess(pid_t pid, int core) {
  std::error_code ec;
  const std::filesystem::path tasks = textfmt::Sprintf("/proc/%d/task", static_cast<int>(pid));
  // If the directory cannot be opened, ec is set and the loop has no entries; the check after it
  // reports the error.
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
    if (auto err = PinTask(tid, core)) return err;
  }
  if (ec) {
    return textfmt::Errorf(errors::Kind::kFailed, "%s: %s", tasks.string(), ec.message());
  }
  return {};
}

errors::Error PinThisThread(int core) { return PinTask(static_cast<pid_t>(::syscall(SYS_gettid)), core); }

std::vector<std::string> PinnedLauncher(int core) { return {"taskset", "-c", std::to_string(core)}; }

}  // namespace bench_e2e
