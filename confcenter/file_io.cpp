/*
 * Reads files whole under a size limit and swaps new content in through a temporary file.
 * openForReading gives the descriptor that readAll then drains from its current offset, while
 * replaceFile stands alone and owns its temporary file until the rename. System call failures come
 * back as "<op> <path>: <reason>", with the caller's path even where the call worked on the
 * temporary file.
 */
#include "confcenter/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/textfmt/textfmt.h"

namespace confcenter {
namespace {

errors::Error SysError(std::string_view op, const std::string& path, int err) {
  return textfmt::Errorf(errors::Kind::kFailed, "%s %s: %s", op, path, std::strerror(err));
}

// The directory part of path, "." when it has none.
std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

errors::Result<handles::UniqueFd> openForReading(const std::string& path) {
  handles::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {handles::UniqueFd(), SysError("open", path, errno)};
  return {std::move(fd), errors::Error()};
}

errors::Result<std::string> readAll(const handles::UniqueFd& fd, const std::string& path,
                                              std::size_t max_size) {
  auto too_large = [&] {
    return textfmt::Errorf(errors::Kind::kInvalid, "read %s: file larger than %d bytes", path, max_size);
  };
  struct stat st {};
  // Only a regular file's st_size is compared, as a pipe or device has no useful size. When fstat
  // fails, the limit in the loop below still holds.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_size) {
    return {{}, too_large()};
  }
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, SysError("read", path, errno)};
    }
    if (n == 0) break;
    // Checked before appending, because the file may have grown since fstat or have no known size.
    // With max_size 10 and 8 bytes held, reading 2 more passes and reading 3 more is refused.
    if (data.size() + static_cast<std::size_t>(n) > max_size) return {{}, too_large()};
    data.append(buf, static_cast<std::size_t>(n));
  }
  return {std::move(data), {}};
}

errors::Error replaceFile(const std::string& path, std::string_view data) {
  // For "/etc/app.conf" the template is "/etc/.tmp-app.conf.XXXXXX". Sharing the directory keeps
  // both names on one file system, without which rename fails.
  std::string tmp = DirOf(path) + "/.tmp-";
  const auto slash = path.rfind('/');
  tmp += slash == std::string::npos ? path : path.substr(slash + 1);
  tmp += ".XXXXXX";
  // mkostemp overwrites the X's in place, so it needs a writable, null-terminated buffer; tmp_path
  // below keeps the name it chose.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  handles::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (!fd) return SysError("open", path, errno);
  const std::string tmp_path(name.data());
  // Removes the temporary file unless it was renamed into place.
  auto remove_tmp = [&](errors::Error err) {
    ::unlink(tmp_path.c_str());
    return err;
  };

  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than offered, so done moves by n and the rest is offered again.
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return remove_tmp(SysError("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // Syncing before the rename keeps path from naming content that has not reached the disk. The
  // error is built from errno before remove_tmp calls unlink, which could change it.
  if (::fsync(fd.get()) != 0) return remove_tmp(SysError("sync", path, errno));
  // Closed before the rename, so that an error reported only at close still leaves the old file in
  // place.
  if (auto err = fd.Close()) return remove_tmp(textfmt::Errorf(err.kind(), "%s %s", err.Text(), path));
  if (::rename(tmp_path.c_str(), path.c_str()) != 0) return remove_tmp(SysError("rename", path, errno));
  return {};
}

}  // namespace confcenter
