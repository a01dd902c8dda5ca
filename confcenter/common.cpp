/*
 * Reads and replaces whole files through raw descriptors, and finds an IPv4 address of this
 * machine. A reader opens a descriptor and passes it on with the path, which then serves only for
 * messages; replacing goes through a temporary file that is renamed at the end. File failures are
 * returned as errors naming the step and the path, and descriptors close themselves on early
 * returns.
 */
#include "confcenter/common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/textfmt/textfmt.h"

namespace confcenter {
namespace {

// Takes the error number as an argument, so it is read before formatting can change errno.
errors::Error SysError(std::string_view op, const std::string& path, int err) {
  return textfmt::Errorf(errors::Kind::kFailed, "%s %s: %s", op, path, std::strerror(err));
}

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// The directory part of path, "." when it has none.
std::string DirOf(const std::string& path) {
  // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

errors::Error FileDescriptor::Close() {
  if (fd_ < 0) return {};
  // fd_ becomes -1 before the result is known, so the destructor cannot close the number again
  // even when this close fails.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return errors::Error(errors::Kind::kFailed, std::string("close: ") + std::strerror(errno));
  return {};
}

std::pair<FileDescriptor, errors::Error> openForReading(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {FileDescriptor(), SysError("open", path, errno)};
  return {std::move(fd), errors::Error()};
}

std::pair<std::string, errors::Error> readAll(const FileDescriptor& fd, const std::string& path,
                                              std::size_t max_size) {
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, SysError("read", path, errno)};
    }
    if (n == 0) break;
    // Counts the bytes really read instead of asking for the file's size, so a growing file is
    // bounded too. Exactly max_size bytes still pass.
    if (data.size() + static_cast<std::size_t>(n) > max_size) {
      return {{}, textfmt::Errorf(errors::Kind::kInvalid, "read %s: file larger than %d bytes", path, max_size)};
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return {std::move(data), {}};
}

errors::Error replaceFile(const std::string& path, std::string_view data) {
  // The temporary file sits beside the target, as rename cannot cross file systems: "d/x" gives
  // "d/.tmp-x.XXXXXX".
  std::string tmp = DirOf(path) + "/.tmp-";
  const auto slash = path.rfind('/');
  tmp += slash == std::string::npos ? path : path.substr(slash + 1);
  tmp += ".XXXXXX";
  // mkostemp writes the chosen name into its argument, so it needs a writable buffer ending in a
  // null byte.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (!fd.valid()) return SysError("open", path, errno);
  const std::string tmp_path(name.data());
  // Removes the temporary file unless it was renamed into place.
  auto remove_tmp = [&](errors::Error err) {
    ::unlink(tmp_path.c_str());
    return err;
  };

  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data; done marks where the next one continues.
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return remove_tmp(SysError("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that a crash does not leave the final name on unwritten data.
  if (::fsync(fd.get()) != 0) return remove_tmp(SysError("sync", path, errno));
  if (auto err = fd.Close()) return remove_tmp(textfmt::Errorf(err.kind(), "%s %s", err.Text(), path));
  if (::rename(tmp_path.c_str(), path.c_str()) != 0) return remove_tmp(SysError("rename", path, errno));
  return {};
}

std::optional<std::string> toIP4(const sockaddr* addr, const sockaddr* netmask) {
  if (addr == nullptr || netmask == nullptr) return std::nullopt;
  in_addr v4{};
  if (addr->sa_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
  } else if (addr->sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;  // ::1 included
    std::memcpy(&v4, &v6.s6_addr[12], 4);
  } else {
    return std::nullopt;
  }
  if ((ntohl(v4.s_addr) >> 24) == 127) return std::nullopt;  // loopback
  char text[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

std::string getLocalIP() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return "";
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
  for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
    // The first address that toIP4 accepts wins, in the system's list order.
    if (auto ip = toIP4(it->ifa_addr, it->ifa_netmask)) return *ip;
  }
  return "";
}

}  // namespace confcenter
