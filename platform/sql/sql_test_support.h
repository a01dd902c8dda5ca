// Helpers of the SQL layer's tests: a fresh database on the shared test server.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/pool.h"
#include "testing/mariadb/mariadb.h"

namespace sql::testhelp {

using Table = std::vector<std::vector<std::optional<std::string>>>;

// The current test's name as a database name.
inline std::string DatabaseForThisTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("t_") + info->test_suite_name() + "_" + info->name();
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  return name.substr(0, 64);
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::MariaDB::Shared();
    ASSERT_NE(server_, nullptr) << testsupport::MariaDB::SharedError();
    database_ = DatabaseForThisTest();
    auto err = server_->ResetDatabase(database_);
    ASSERT_FALSE(err) << err.Text();
    auto [db, oerr] = Open("mysql", server_->DSN(database_));
    ASSERT_FALSE(oerr) << oerr.Text();
    db_ = db;
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }

  void MustExec(std::string_view query, const std::vector<Value>& args = {}) {
    auto [res, err] = db_->Exec(query, args);
    ASSERT_FALSE(err) << query << ": " << err.Text();
  }

  static Table ReadAll(Rows& rows) {
    Table t;
    while (rows.Next()) {
      auto& row = t.emplace_back();
      for (const Cell& c : rows.Values()) row.push_back(c ? std::optional<std::string>(*c) : std::nullopt);
    }
    return t;
  }

  Table MustQuery(std::string_view query, const std::vector<Value>& args = {}) {
    auto [rows, err] = db_->Query(query, args);
    EXPECT_FALSE(err) << query << ": " << err.Text();
    Table t = ReadAll(rows);
    EXPECT_FALSE(rows.Err()) << rows.Err().Text();
    return t;
  }

  std::int64_t ConnectionId() {
    std::int64_t id = 0;
    auto err = db_->QueryRow("SELECT CONNECTION_ID()").Scan(id);
    EXPECT_FALSE(err) << err.Text();
    return id;
  }

  testsupport::MariaDB* server_ = nullptr;
  std::string database_;
  std::shared_ptr<DB> db_;
};

}  // namespace sql::testhelp
