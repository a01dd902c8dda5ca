// Helpers of the package's tests against the shared test server.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "db/db.h"
#include "testing/mariadb/database_test.h"

namespace db {

// gtest prints rows as the package prints them.
inline void PrintTo(const OneRow& row, std::ostream* os) { *os << textfmt::Sprintf("%v", row); }

}  // namespace db

namespace testsupport {

// A db::Database on a fresh database of the shared test server.
class DatabaseTest : public MariaDBTest {
 protected:
  void SetUp() override {
    MariaDBTest::SetUp();
    if (HasFatalFailure()) return;
    auto [pool, oerr] = sql::Open("mysql", server_->DSN(database_));
    ASSERT_FALSE(oerr) << oerr.Text();
    db_.DB = pool;
  }
  void TearDown() override { EXPECT_FALSE(db_.Close()); }

  void MustExec(std::string_view statement) {
    auto [res, err] = db_.Exec(statement);
    ASSERT_FALSE(err) << statement << ": " << err.Text();
  }

  db::Database db_;
};

}  // namespace testsupport
