// Pieces shared by the client's files: the concurrent map, file reading and
// writing, and this host's address for the "ip" query parameter.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace confcenter {

// A map that any thread may read and write without further locking.
template <class K, class V>
class SyncMap {
 public:
  std::optional<V> Load(const K& key) const {
    std::shared_lock lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void Store(const K& key, V value) {
    std::unique_lock lock(mu_);
    map_.insert_or_assign(key, std::move(value));
  }
  void Delete(const K& key) {
    std::unique_lock lock(mu_);
    map_.erase(key);
  }
  // A copy of all pairs, taken in one walk.
  std::map<K, V> Snapshot() const {
    std::shared_lock lock(mu_);
    return map_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<K, V> map_;
};

// Holds an open file descriptor and closes it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close error, if any.
  errors::Error Close();

 private:
  int fd_;
};

// Opens the file at path for reading ("open <path>: <reason>" on failure).
std::pair<FileDescriptor, errors::Error> openForReading(const std::string& path);
// The rest of an open file; files larger than max_size are refused.
std::pair<std::string, errors::Error> readAll(const FileDescriptor& fd, const std::string& path,
                                              std::size_t max_size);

// Replaces the file at path with data: written to a temporary file (mode
// 0600) in the same directory and renamed over path, so that readers see
// the old or the new content, never a torn one.
errors::Error replaceFile(const std::string& path, std::string_view data);

// The first interface address (one with a mask) that is not loopback and
// has an IPv4 form, in dotted decimal; empty when there is none or the
// interfaces cannot be listed.
std::string getLocalIP();

// The IPv4 form of one interface address, or nothing when the address has
// no mask, is a loopback address or has no IPv4 form (IPv4-mapped IPv6
// addresses count as IPv4).
std::optional<std::string> toIP4(const sockaddr* addr, const sockaddr* netmask);

}  // namespace confcenter
