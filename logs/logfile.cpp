/*
 * Creates directories and appends to a file through POSIX calls, handing failures back as error
 * codes. Open must succeed before Write can store anything, and a failed Open leaves the object
 * closed.
 */
#include "logs/logfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logs::detail {

namespace {
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool MakeDirs(const std::string& dir) {
  if (dir.empty() || IsDir(dir)) return !dir.empty();
  // Each prefix that ends before a '/', then the whole path.
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    // Skips the empty part at a leading or doubled slash: "/a//b" makes "/a" and then "/a//b".
    if (dir[i - 1] == '/') continue;
    const std::string part = dir.substr(0, i);
    // EEXIST also comes back for a plain file, hence the IsDir check at the end.
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDir(dir);
}

std::error_code LogFile::Open(const std::string& dir, const std::string& path) {
  fd_.reset();
  struct stat st {};
  // The result is not needed here: if the directory is still missing, open fails and its errno is
  // reported.
  if (::stat(dir.c_str(), &st) != 0) MakeDirs(dir);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {errno, std::system_category()};
  fd_.reset(fd);
  return {};
}

LogFile::WriteResult LogFile::Write(std::string_view text) {
  WriteResult result;
  if (!fd_) {
    result.error = std::make_error_code(std::errc::bad_file_descriptor);
    return result;
  }
  while (result.written < text.size()) {
    // A write may take only part of the text, so each round resumes at the count written so far.
    const ssize_t w = ::write(fd_.get(), text.data() + result.written, text.size() - result.written);
    if (w < 0) {
      if (errno == EINTR) continue;
      result.error = {errno, std::system_category()};
      break;
    }
    if (w == 0) {  // a regular file never takes nothing; do not spin on one that does
      result.error = std::make_error_code(std::errc::io_error);
      break;
    }
    result.written += static_cast<std::size_t>(w);
  }
  return result;
}

}  // namespace logs::detail
