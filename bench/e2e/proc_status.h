// What the kernel tells of a running process.
#pragma once

#include <sys/types.h>

#include <utility>

#include "platform/errors/errors.h"

namespace bench_e2e {

// The peak resident set size (VmHWM) in KiB.
errors::Result<long long> PeakRssKiB(pid_t pid);

// The anonymous part of the resident set (RssAnon) in KiB: heap and stacks,
// without the shared libraries and files that make up most of VmHWM.
errors::Result<long long> AnonRssKiB(pid_t pid);

struct CpuTimes {
  double user = 0;    // seconds
  double system = 0;  // seconds
  double Total() const { return user + system; }
};

// The processor time used so far, in user mode and in the kernel.
errors::Result<CpuTimes> CpuTimesOf(pid_t pid);

}  // namespace bench_e2e
