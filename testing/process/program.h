// Finding the program a child process is to run, and telling how a child
// ended, so that a missing server or tool is reported by its name rather
// than as a bare exit status.
#pragma once

#include <string>
#include <utility>

#include "platform/errors/errors.h"

namespace testsupport {

// The path to run for program: a name with a "/" is taken as it stands, a
// bare name is looked up in the directories of $PATH. The error reads
// "cannot start <program>: not found" (or "not found on PATH", or "not an
// executable file").
errors::Result<std::string> FindProgram(const std::string& program);

// "exit status N" or "killed by signal N" for a status from waitpid.
std::string WaitStatusText(int wstatus);

}  // namespace testsupport
