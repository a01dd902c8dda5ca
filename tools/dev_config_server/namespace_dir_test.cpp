/*
 * Tests the directory scanner against a real service in the same process, then the finished tool
 * as a child process. The scanner tests change files in a temporary directory, call Scan by hand
 * and check both the lines it returns and what the service now holds. No timing is involved there,
 * since nothing scans between the calls. The tool test instead waits on the child's output
 * streams, with time limits.
 */
#include "tools/dev_config_server/namespace_dir.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/process/process.h"
#include "testing/tempdir/temp_dir.h"

namespace {

class NamespaceDirTest : public ::testing::Test {
 protected:
  // Each test gets its own service and directory, so releases from one test cannot show up in
  // another. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    auto [service, err] = configserver::Server::Start();
    ASSERT_FALSE(err) << err.Text();
    service_ = std::move(service);
    ASSERT_TRUE(temp_.Made()) << temp_.Error().Text();
    dir_ = temp_.Path();
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  std::unique_ptr<configserver::Server> service_;
  const testsupport::TempDir temp_{"tm-dev-config"};
  std::filesystem::path dir_;
};

TEST_F(NamespaceDirTest, FilesBecomeNamespacesAndChangesBecomeReleases) {
  Write("tablemates.yaml", "port: 1\n");
  Write("application", "k=v");
  Write(".tablemates.yaml.swp", "editor litter");
  std::filesystem::create_directory(dir_ / "subdir");
  devconfig::NamespaceDir namespaces(dir_, *service_);

  // Four entries exist but two lines come back: the dot file and the subdirectory are passed over
  // without a report.
  EXPECT_EQ(namespaces.Scan().size(), 2u);
  using Pairs = std::map<std::string, std::string>;
  EXPECT_EQ(service_->Configurations("tablemates.yaml"), (Pairs{{"content", "port: 1\n"}}));
  EXPECT_EQ(service_->Configurations("application"), (Pairs{{"content", "k=v"}}));
  EXPECT_FALSE(service_->Configurations(".tablemates.yaml.swp").has_value());
  EXPECT_FALSE(service_->Configurations("subdir").has_value());

  // Taken after the first release, as the baseline for both the unchanged pass and the changed one
  // below.
  const auto id = service_->NotificationId("tablemates.yaml");
  const auto key = service_->ReleaseKey("tablemates.yaml");
  EXPECT_TRUE(namespaces.Scan().empty());  // nothing changed: no release
  EXPECT_EQ(service_->NotificationId("tablemates.yaml"), id);

  // The new text has the same length as the old, so a comparison by size alone would miss this
  // change.
  Write("tablemates.yaml", "port: 2\n");
  EXPECT_EQ(namespaces.Scan().size(), 1u);
  EXPECT_GT(service_->NotificationId("tablemates.yaml"), id);
  EXPECT_NE(service_->ReleaseKey("tablemates.yaml"), key);
  EXPECT_EQ(service_->Configurations("tablemates.yaml"), (Pairs{{"content", "port: 2\n"}}));

  std::filesystem::remove(dir_ / "application");
  EXPECT_EQ(namespaces.Scan().size(), 1u);
  // The namespace stays known with no keys. An unknown one has no value at all, as checked above
  // for the dot file, and would not equal an empty map.
  EXPECT_EQ(service_->Configurations("application"), Pairs{});
}

// A directory that goes away is reported once per outage, keeps what was
// released, and is served again once it is back.
TEST_F(NamespaceDirTest, MissingDirectoryIsReportedOnceNotFatal) {
  const auto sub = dir_ / "conf";
  std::filesystem::create_directory(sub);
  std::ofstream(sub / "tablemates.yaml") << "port: 1\n";
  devconfig::NamespaceDir namespaces(sub, *service_);
  ASSERT_EQ(namespaces.Scan().size(), 1u);

  // Renaming makes the path fail to list while its files survive, so the same directory can be put
  // back later.
  std::filesystem::rename(sub, dir_ / "moved");
  const auto lines = namespaces.Scan();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot list"), std::string::npos) << lines[0];
  // The error equals the one remembered from the previous pass, so nothing is reported.
  EXPECT_TRUE(namespaces.Scan().empty());
  EXPECT_TRUE(namespaces.Scan().empty());
  using Pairs = std::map<std::string, std::string>;
  EXPECT_EQ(service_->Configurations("tablemates.yaml"), (Pairs{{"content", "port: 1\n"}}));

  std::filesystem::rename(dir_ / "moved", sub);
  // The text must differ from what was released before the outage; with "port: 1" again the scan
  // would find nothing to publish.
  std::ofstream(sub / "tablemates.yaml") << "port: 2\n";
  EXPECT_EQ(namespaces.Scan().size(), 1u);
  EXPECT_EQ(service_->Configurations("tablemates.yaml"), (Pairs{{"content", "port: 2\n"}}));
  std::filesystem::remove_all(sub);
  // The successful scan in between reset the remembered error, which makes the same error news
  // again.
  EXPECT_EQ(namespaces.Scan().size(), 1u) << "a second outage is reported again";
}

// The tool itself: it names itself in its errors, refuses a directory that is
// not there before it listens, and serves one that is.
TEST_F(NamespaceDirTest, ToolRefusesAMissingDirectoryOnceAndServesAnExistingOne) {
  using namespace std::chrono_literals;
  Write("file", "x");
  // One path does not exist, the other exists but is a regular file; the tool tells them apart in
  // its message.
  for (const auto& [dir, why] : {std::pair{dir_ / "missing", "no such directory"},
                                 std::pair{dir_ / "file", "not a directory"}}) {
    testsupport::Process tool({{DEV_CONFIG_SERVER_BIN, "--listen", "127.0.0.1:0", "--dir", dir.string()}, {}, {}, ""});
    ASSERT_TRUE(tool.Started()) << tool.Stderr();
    EXPECT_EQ(tool.Wait(10s), 2);
    EXPECT_EQ(tool.Stderr(), "dev-config-server: --dir " + dir.string() + ": " + why + "\n");
    // Empty output shows that the tool stopped before it printed an address.
    EXPECT_EQ(tool.Stdout(), "");
  }

  Write("tablemates.yaml", "port: 1\n");
  testsupport::Process tool({{DEV_CONFIG_SERVER_BIN, "--listen", "127.0.0.1:0", "--dir", dir_.string(),
                              "--scan-ms", "50"},
                             {},
                             {},
                             ""});
  ASSERT_TRUE(tool.Started()) << tool.Stderr();
  EXPECT_TRUE(tool.WaitForStderr("released tablemates.yaml", 10s)) << tool.Stderr();
  // The address comes first, on standard output, collected apart from the release line.
  EXPECT_TRUE(tool.WaitForStdout("\n", 5s));
  // Port 0 lets the system pick a free port, so only the host part can be predicted.
  EXPECT_TRUE(tool.Stdout().starts_with("127.0.0.1:")) << tool.Stdout();
  tool.Signal(SIGINT);
  EXPECT_EQ(tool.Wait(10s), 0);
}

}  // namespace
