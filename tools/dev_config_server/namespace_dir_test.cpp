#include "tools/dev_config_server/namespace_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class NamespaceDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [service, err] = testsupport::ConfigService::Start();
    ASSERT_FALSE(err) << err.Text();
    service_ = std::move(service);
    dir_ = std::filesystem::temp_directory_path() /
           ("dev-config-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  std::unique_ptr<testsupport::ConfigService> service_;
  std::filesystem::path dir_;
};

TEST_F(NamespaceDirTest, FilesBecomeNamespacesAndChangesBecomeReleases) {
  Write("tablemates.yaml", "port: 1\n");
  Write("application", "k=v");
  Write(".tablemates.yaml.swp", "editor litter");
  std::filesystem::create_directory(dir_ / "subdir");
  devconfig::NamespaceDir namespaces(dir_, *service_);

  EXPECT_EQ(namespaces.Scan().size(), 2u);
  using Pairs = std::map<std::string, std::string>;
  EXPECT_EQ(service_->Configurations("tablemates.yaml"), (Pairs{{"content", "port: 1\n"}}));
  EXPECT_EQ(service_->Configurations("application"), (Pairs{{"content", "k=v"}}));
  EXPECT_FALSE(service_->Configurations(".tablemates.yaml.swp").has_value());
  EXPECT_FALSE(service_->Configurations("subdir").has_value());

  const auto id = service_->NotificationId("tablemates.yaml");
  const auto key = service_->ReleaseKey("tablemates.yaml");
  EXPECT_TRUE(namespaces.Scan().empty());  // nothing changed: no release
  EXPECT_EQ(service_->NotificationId("tablemates.yaml"), id);

  Write("tablemates.yaml", "port: 2\n");
  EXPECT_EQ(namespaces.Scan().size(), 1u);
  EXPECT_GT(service_->NotificationId("tablemates.yaml"), id);
  EXPECT_NE(service_->ReleaseKey("tablemates.yaml"), key);
  EXPECT_EQ(service_->Configurations("tablemates.yaml"), (Pairs{{"content", "port: 2\n"}}));

  std::filesystem::remove(dir_ / "application");
  EXPECT_EQ(namespaces.Scan().size(), 1u);
  EXPECT_EQ(service_->Configurations("application"), Pairs{});
}

TEST_F(NamespaceDirTest, MissingDirectoryIsReportedNotFatal) {
  devconfig::NamespaceDir namespaces(dir_ / "missing", *service_);
  const auto lines = namespaces.Scan();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot list"), std::string::npos) << lines[0];
}

}  // namespace
