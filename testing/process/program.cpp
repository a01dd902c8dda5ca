/*
 * Turns a program name into a path that can be run, and a wait status into words. Failures come
 * back as values whose kind separates a missing program from one that exists but cannot be
 * executed. Nothing is started here, and no state is kept between calls.
 */
#include "testing/process/program.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/textfmt/textfmt.h"

namespace testsupport {
namespace {

using Kind = errors::Kind;

// What execvp searches when PATH is not set.
constexpr char kDefaultPath[] = "/bin:/usr/bin";

// The regular-file test matters because directories usually have execute bits, which access
// accepts. stat follows symlinks, so a link to a program passes.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

errors::Result<std::string> FindProgram(const std::string& program) {
  if (program.empty()) return {"", errors::Error(Kind::kInvalid, "cannot start a program without a name")};
  if (program.find('/') != std::string::npos) {
    struct stat st {};
    // A separate stat comes first because IsExecutableFile alone could not tell a missing file
    // from an unsuitable one.
    if (::stat(program.c_str(), &st) != 0) {
      return {"", textfmt::Errorf(Kind::kNotFound, "cannot start %s: not found", program)};
    }
    if (!IsExecutableFile(program)) {
      return {"", textfmt::Errorf(Kind::kInvalid, "cannot start %s: not an executable file", program)};
    }
    return {program, errors::Error{}};
  }
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr && *env != '\0' ? env : kDefaultPath;
  std::size_t start = 0;
  // Splits at the colons: "/a::/b" tries /a, then the working directory, then /b. A file that is
  // not executable is passed over and the search goes on, so a bare name fails with kNotFound, not
  // kInvalid.
  for (;;) {
    const std::size_t colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry is the working directory.
    const std::string candidate = (std::filesystem::path(dir.empty() ? "." : dir) / program).string();
    if (IsExecutableFile(candidate)) return {candidate, errors::Error{}};
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {"", textfmt::Errorf(Kind::kNotFound, "cannot start %s: not found on PATH", program)};
}

std::string WaitStatusText(int wstatus) {
  if (WIFEXITED(wstatus)) return textfmt::Sprintf("exit status %d", WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus)) return textfmt::Sprintf("killed by signal %d", WTERMSIG(wstatus));
  // Reached for a status that is neither an exit nor a death by signal, such as a stopped child.
  return textfmt::Sprintf("wait status %d", wstatus);
}

}  // namespace testsupport
