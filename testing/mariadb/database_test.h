// A test with a database of its own on the process's shared MariaDB server,
// named after the test and made empty before it runs. A SetUp of its own
// calls this one first.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "testing/mariadb/mariadb.h"

namespace testsupport {

class MariaDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = MariaDB::Shared();
    ASSERT_NE(server_, nullptr) << MariaDB::SharedError();
    database_ = DatabaseForThisTest();
    auto err = server_->ResetDatabase(database_);
    ASSERT_FALSE(err) << err.Text();
  }

  // "t_<suite>_<test>", lower case, other characters as "_", at most 64 long.
  static std::string DatabaseForThisTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("t_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    return name.substr(0, 64);
  }

  MariaDB* server_ = nullptr;
  std::string database_;
};

}  // namespace testsupport
