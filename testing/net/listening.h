// The TCP sockets a process listens on, read from /proc (in the process's own
// network namespace).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// "a.b.c.d:port" for IPv4, "[v6]:port" (hex groups as the kernel writes
// them) for IPv6, sorted; empty when the process cannot be read.
std::vector<std::string> ListeningAddresses(pid_t pid);

}  // namespace testsupport
