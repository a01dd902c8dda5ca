// What the kernel tells of a running process.
#pragma once

#include <sys/types.h>

#include <utility>

#include "platform/errors/errors.h"

namespace bench_e2e {

// The peak resident set size (VmHWM) in KiB.
[[nodiscard]] std::pair<long long, errors::Error> PeakRssKiB(pid_t pid);

// The anonymous part of the resident set (RssAnon) in KiB: heap and stacks,
// without the shared libraries and files that make up most of VmHWM.
[[nodiscard]] std::pair<long long, errors::Error> AnonRssKiB(pid_t pid);

// The processor time used so far (user and system), in seconds.
[[nodiscard]] std::pair<double, errors::Error> CpuSeconds(pid_t pid);

}  // namespace bench_e2e
