// Helpers of the SQL layer's tests: a fresh database on the shared test server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/pool.h"
#include "testing/mariadb/database_test.h"

namespace testsupport {

using Table = std::vector<std::vector<std::optional<std::string>>>;

// A pool on a fresh database of the shared test server.
class ServerTest : public MariaDBTest {
 protected:
  void SetUp() override {
    MariaDBTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be checked here before its server is used.
    if (HasFatalFailure()) return;
    auto [db, oerr] = sql::Open("mysql", server_->DSN(database_));
    ASSERT_FALSE(oerr) << oerr.Text();
    // Set only after a successful open; TearDown relies on a null db_ to skip closing when the
    // setup failed.
    db_ = db;
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }

  // The assertion ends only this helper: the test is marked failed, but its caller goes on.
  void MustExec(std::string_view query, const std::vector<sql::Value>& args = {}) {
    auto [res, err] = db_->Exec(query, args);
    ASSERT_FALSE(err) << query << ": " << err.Text();
  }

  // Copies each cell because the next call to Next invalidates it. The loop also ends on a
  // failure, so callers must check rows.Err() afterwards.
  static Table ReadAll(sql::Rows& rows) {
    Table t;
    while (rows.Next()) {
      auto& row = t.emplace_back();
      for (const sql::Cell& c : rows.Values()) row.push_back(c ? std::optional<std::string>(*c) : std::nullopt);
    }
    return t;
  }

  Table MustQuery(std::string_view query, const std::vector<sql::Value>& args = {}) {
    auto [rows, err] = db_->Query(query, args);
    EXPECT_FALSE(err) << query << ": " << err.Text();
    Table t = ReadAll(rows);
    EXPECT_FALSE(rows.Err()) << rows.Err().Text();
    return t;
  }

  // Identifies the server connection that answered, so comparing two calls shows whether the pool
  // reused it. Gives 0 when the query fails.
  std::int64_t ConnectionId() {
    std::int64_t id = 0;
    auto err = db_->QueryRow("SELECT CONNECTION_ID()").Scan(id);
    EXPECT_FALSE(err) << err.Text();
    return id;
  }

  std::shared_ptr<sql::DB> db_;
};

}  // namespace testsupport
