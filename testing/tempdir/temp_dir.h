// A directory of its own for a test, a fixture or a server, removed with
// everything in it when the object goes.
//
//   testsupport::TempDir dir("tm-cache");
//   ASSERT_TRUE(dir.Made()) << dir.Error().Text();
//   std::ofstream(dir / "dump.json") << text;
//
// It is made under $TMPDIR (/tmp when unset) as <prefix>-XXXXXX.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tm-test");
  ~TempDir();  // removes the directory and what is in it
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool Made() const { return !path_.empty(); }
  // Why the directory could not be made; no error once Made.
  const errors::Error& Error() const { return error_; }

  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  void Remove();

  std::filesystem::path path_;
  errors::Error error_;
};

// The directory temporary files go to: $TMPDIR, or /tmp when it is unset.
std::filesystem::path TempRoot();

}  // namespace testsupport
