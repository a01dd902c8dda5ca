// A test against the fake configuration service, with a fresh directory of
// its own (dir_) that is removed afterwards. Constructed with
// WorkDir::kCurrent, the directory is the process's working directory for the
// test (where the client's local dump lands). A SetUp of its own calls this
// one first.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "testing/configservice/config_service.h"
#include "testing/tempdir/temp_dir.h"

namespace testsupport {

class ConfigServiceTest : public ::testing::Test {
 protected:
  enum class WorkDir { kApart, kCurrent };
  explicit ConfigServiceTest(WorkDir work_dir = WorkDir::kApart) : work_dir_(work_dir) {}

  void SetUp() override {
    auto [service, err] = ConfigService::Start();
    ASSERT_FALSE(err) << err.Text();
    service_ = std::move(service);
    ASSERT_TRUE(temp_.Made()) << temp_.Error().Text();
    dir_ = temp_.Path();
    if (work_dir_ == WorkDir::kCurrent) {
      old_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(dir_);
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_, ec);
  }

  std::unique_ptr<ConfigService> service_;
  std::filesystem::path dir_;

 private:
  const WorkDir work_dir_;
  const TempDir temp_{"tm-test"};  // removed once the test is over
  std::filesystem::path old_cwd_;
};

}  // namespace testsupport
