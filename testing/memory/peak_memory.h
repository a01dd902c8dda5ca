// A process's peak resident memory (VmHWM), read and set back to what the
// process holds now, so that a test measures what one step costs at most:
//
//   ASSERT_TRUE(testsupport::ResetPeakMemory());
//   Step();
//   EXPECT_LT(testsupport::PeakMemoryKiB() - before, limit);
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// The peak resident memory of pid in KiB; -1 when it cannot be read.
long PeakMemoryKiB(pid_t pid = getpid());

// Sets the peak of pid back to its resident memory now; false when the
// kernel does not take it.
bool ResetPeakMemory(pid_t pid = getpid());

}  // namespace testsupport
