/*
 * Checks on the real file system that a directory lives exactly as long as its owner, that a move
 * hands it over, and that a failed creation is reported.
 */
#include "testing/tempdir/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsMadeUnderTheTemporaryRootAndRemovedWithItsContents) {
  // Declared outside the block so that the path can still be examined once the directory object is
  // gone.
  fs::path kept;
  {
    const TempDir dir("tm-tempdir-test");
    ASSERT_TRUE(dir.Made()) << dir.Error().Text();
    EXPECT_FALSE(dir.Error());
    kept = dir.Path();
    EXPECT_EQ(kept.parent_path(), TempRoot());
    EXPECT_TRUE(kept.filename().string().starts_with("tm-tempdir-test-")) << kept;
    fs::create_directories(dir / "a" / "b");
    std::ofstream(dir / "a" / "b" / "file") << "x";
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, MovedDirectoryBelongsToItsNewOwner) {
  TempDir first("tm-tempdir-test");
  ASSERT_TRUE(first.Made());
  const fs::path path = first.Path();
  TempDir second = std::move(first);
  EXPECT_FALSE(first.Made());  // the moved-from object owns nothing
  EXPECT_EQ(second.Path(), path);
  TempDir third("tm-tempdir-test");
  const fs::path replaced = third.Path();
  // Assignment has to delete third's own directory first, or nothing would own it any more.
  third = std::move(second);
  EXPECT_FALSE(fs::exists(replaced)) << "the directory it held before is removed";
  EXPECT_TRUE(fs::exists(path));
}

TEST(TempDir, ReportsWhyItCannotBeMade) {
  // mkdtemp creates only the last path component, so the missing parent makes it fail.
  const TempDir dir("no-such-parent/tm");
  EXPECT_FALSE(dir.Made());
  EXPECT_EQ(dir.Error().kind(), errors::Kind::kFailed);
  EXPECT_NE(dir.Error().Text().find("no-such-parent/tm-XXXXXX"), std::string::npos) << dir.Error().Text();
}

}  // namespace
}  // namespace testsupport
