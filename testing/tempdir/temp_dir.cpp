/*
 * Creates a uniquely named directory with mkdtemp and deletes it with its owner; an empty path_
 * stands for owning nothing, which is what a failed creation and a move leave behind.
 */
#include "testing/tempdir/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/textfmt/textfmt.h"

namespace testsupport {

std::filesystem::path TempRoot() {
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::path("/tmp");
}

TempDir::TempDir(std::string_view prefix) {
  const std::string pattern = (TempRoot() / (std::string(prefix) + "-XXXXXX")).string();
  std::string name = pattern;
  // mkdtemp overwrites the X characters in name, so pattern stays intact for the error text.
  if (::mkdtemp(name.data()) == nullptr) {
    error_ = textfmt::Errorf(errors::Kind::kFailed, "cannot make a directory %s: %s", pattern, std::strerror(errno));
    return;
  }
  path_ = name;
}

TempDir::~TempDir() { Remove(); }

// The exchange empties the source's path, so its destructor cannot delete the directory that has
// moved.
TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), error_(std::move(other.error_)) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    error_ = std::move(other.error_);
  }
  return *this;
}

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace testsupport
