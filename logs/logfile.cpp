#include "logs/logfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logs::detail {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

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
    if (dir[i - 1] == '/') continue;
    const std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDir(dir);
}

bool LogFile::Open(const std::string& dir, const std::string& path) {
  fd_.reset();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) MakeDirs(dir);
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  } while (fd < 0 && errno == EINTR);
  fd_.reset(fd);
  return IsOpen();
}

void LogFile::Write(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0 && fd_) {
    const ssize_t w = ::write(fd_.get(), p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace logs::detail
