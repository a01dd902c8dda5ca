// Roles of a run pinned to cores of their own, so that two of them never
// share a core and a ratio of one run does not hang on where the scheduler
// put them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace bench_e2e {

struct Cores {
  int redis = 0;
  int mock = 0;      // this process's threads: the mock cluster and the producer's client
  int consumer = 0;  // the process under test
  int producer = 0;  // this process's main thread: it produces, then polls DBSIZE
};

// Four distinct cores of those this process may run on, or none when it may
// run on fewer than four.
std::optional<Cores> PickCores();

// Pins every thread the process has now; threads it starts later inherit
// the core of the thread that starts them.
errors::Error PinProcess(pid_t pid, int core);

// Pins the calling thread only.
errors::Error PinThisThread(int core);

// The launcher that starts a child pinned to core ("taskset -c N").
std::vector<std::string> PinnedLauncher(int core);

}  // namespace bench_e2e
