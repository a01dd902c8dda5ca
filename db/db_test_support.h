// A db::Database on a fresh database of the shared test server.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "db/db.h"
#include "testing/mariadb/mariadb.h"

namespace db {

// gtest prints rows as the package prints them.
inline void PrintTo(const OneRow& row, std::ostream* os) { *os << textfmt::Sprintf("%v", row); }

}  // namespace db

namespace db::testhelp {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testsupport::MariaDB::Shared();
    ASSERT_NE(server_, nullptr) << testsupport::MariaDB::SharedError();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    database_ = std::string("d_") + info->test_suite_name() + "_" + info->name();
    for (char& c : database_) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    database_ = database_.substr(0, 64);
    auto err = server_->ResetDatabase(database_);
    ASSERT_FALSE(err) << err.Text();
    auto [pool, oerr] = sql::Open("mysql", server_->DSN(database_));
    ASSERT_FALSE(oerr) << oerr.Text();
    db_.DB = pool;
  }
  void TearDown() override { EXPECT_FALSE(db_.Close()); }

  void MustExec(std::string_view statement) {
    auto [res, err] = db_.Exec(statement);
    ASSERT_FALSE(err) << statement << ": " << err.Text();
  }

  testsupport::MariaDB* server_ = nullptr;
  std::string database_;
  Database db_;
};

}  // namespace db::testhelp
