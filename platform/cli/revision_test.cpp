// The git revision of the build: what this build says, and what the build
// step writes for a checkout, a plain directory and a tree inside another
// repository (real git, real cmake).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cli/version.h"
#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

// Runs a program to its end; its standard output without the last newline.
std::string RunToEnd(std::vector<std::string> argv, const std::string& cwd = {}) {
  testsupport::Process p({.argv = std::move(argv), .env = {}, .unset_env = {}, .cwd = cwd});
  EXPECT_TRUE(p.Started()) << p.Stderr();
  const auto status = p.Wait(60s);
  EXPECT_EQ(status, 0) << p.Stderr();
  std::string out = p.Stdout();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What `git rev-parse HEAD` says in dir when dir is the top of a checkout.
std::string CheckedOut(const std::string& dir) {
  testsupport::Process top({.argv = {"git", "-C", dir, "rev-parse", "--show-toplevel"}, .env = {}, .unset_env = {}, .cwd = {}});
  if (top.Wait(60s) != 0) return "unknown";
  std::string path = top.Stdout();
  while (!path.empty() && path.back() == '\n') path.pop_back();
  if (std::filesystem::canonical(path) != std::filesystem::canonical(dir)) return "unknown";
  return RunToEnd({"git", "-C", dir, "rev-parse", "HEAD"});
}

class BuildStep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.Made()) << dir_.Error().Text(); }

  // The revision the build step writes for source.
  std::string Written(const std::string& source) {
    const std::string out = (dir_ / "revision.cpp").string();
    RunToEnd({TM_CMAKE_COMMAND, "-DSOURCE_DIR=" + source, "-DOUTPUT=" + out, "-P",
         std::string(TM_SOURCE_DIR) + "/cmake/Revision.cmake"});
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string before = "Revision() { return \"";
    const auto at = text.find(before);
    if (at == std::string::npos) return "no revision in: " + text;
    return text.substr(at + before.size(), text.find('"', at + before.size()) - at - before.size());
  }

  const testsupport::TempDir dir_{"tm-revision"};
};

// The build looked the revision up when it was made: a commit of the source
// tree (HEAD then, maybe not now), or unknown when the tree is no checkout.
TEST(Revision, IsACommitOfTheSourceTreeOrUnknown) {
  if (CheckedOut(TM_SOURCE_DIR) == "unknown") {
    EXPECT_EQ(Revision(), "unknown");
    return;
  }
  ASSERT_EQ(Revision().size(), 40u) << Revision();
  EXPECT_EQ(RunToEnd({"git", "-C", TM_SOURCE_DIR, "cat-file", "-t", std::string(Revision())}), "commit");
}

TEST_F(BuildStep, WritesTheCheckedOutCommitOnlyAtTheTopOfACheckout) {
  const std::string repo = (dir_ / "repo").string();
  std::filesystem::create_directories(repo + "/sub");
  EXPECT_EQ(Written(repo), "unknown");  // not a checkout

  RunToEnd({"git", "init", "-q"}, repo);
  EXPECT_EQ(Written(repo), "unknown");  // no commit yet
  std::ofstream(repo + "/sub/file") << "x\n";
  RunToEnd({"git", "add", "-A"}, repo);
  RunToEnd({"git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "one"}, repo);
  const std::string head = RunToEnd({"git", "rev-parse", "HEAD"}, repo);
  ASSERT_EQ(head.size(), 40u);
  EXPECT_EQ(Written(repo), head);
  EXPECT_EQ(Written(repo + "/sub"), "unknown");  // a tree inside another repository
}

}  // namespace
}  // namespace cli
