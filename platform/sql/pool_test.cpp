// The pool's limits, against a real MariaDB server.
#include <atomic>
#include <future>
#include <thread>

#include "platform/sql/mysql_driver.h"
#include "platform/sql/sql_test_support.h"

namespace sql {
namespace {

using namespace std::chrono_literals;
using testsupport::Table;

class PoolTest : public testsupport::ServerTest {};

// With MaxOpen at 1, the open cursor holds the only connection, so the second query can finish
// only after the cursor is closed.
TEST_F(PoolTest, CallersWaitForAFreeConnectionAtMaxOpen) {
  db_->SetMaxOpenConns(1);
  auto [held, err] = db_->Query("SELECT 1");
  ASSERT_FALSE(err);
  auto second = std::async(std::launch::async, [&] { return MustQuery("SELECT 2"); });
  // A timeout here is the expected result: it shows that the query is still waiting, not that it
  // failed.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout) << "went past the limit";
  EXPECT_FALSE(held.Close());
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), (Table{{"2"}}));
  const PoolStats s = db_->Stats();
  EXPECT_EQ(s.open, 1);
  // Only the second query had to wait; the first one found the pool below its limit.
  EXPECT_EQ(s.wait_count, 1);
}

TEST_F(PoolTest, KeepsAtMostMaxIdleConnections) {
  // Opens n cursors at once. An unread cursor keeps its connection, so n cursors need n
  // connections; the vector's destructor closes them all when the lambda returns.
  auto open_cursors = [&](int n) {
    std::vector<Rows> cursors;
    for (int i = 0; i < n; ++i) {
      auto [rows, err] = db_->Query("SELECT 1");
      EXPECT_FALSE(err);
      cursors.push_back(std::move(rows));
    }
    EXPECT_EQ(db_->Stats().open, n);
  };  // all given back here
  EXPECT_EQ(db_->Stats().max_idle, DB::kDefaultMaxIdle);
  open_cursors(4);
  // Four connections come back: two stay idle and two are closed, so idle and open both end at 2.
  EXPECT_EQ(db_->Stats().idle, DB::kDefaultMaxIdle);
  EXPECT_EQ(db_->Stats().open, DB::kDefaultMaxIdle);

  db_->SetMaxIdleConns(5);
  open_cursors(8);
  EXPECT_EQ(db_->Stats().idle, 5);
  // Takes effect at once: the five idle connections are closed by this call, without waiting for
  // another one to come back.
  db_->SetMaxIdleConns(0);
  EXPECT_EQ(db_->Stats().open, 0) << "lowering the limit closes the extra idle connections";
  open_cursors(1);
  EXPECT_EQ(db_->Stats().open, 0);

  // MaxOpen caps MaxIdle.
  db_->SetMaxIdleConns(5);
  db_->SetMaxOpenConns(3);
  // The 5 set before was lowered to 3, and asking for 10 below is held to 3 as well.
  EXPECT_EQ(db_->Stats().max_idle, 3);
  db_->SetMaxIdleConns(10);
  EXPECT_EQ(db_->Stats().max_idle, 3);
}

TEST_F(PoolTest, RetiresConnectionsOnlyWithAPositiveLifetime) {
  // The id tells connections apart: the same id means the pool reused the connection, a new one
  // means it was replaced.
  const std::int64_t first = ConnectionId();
  db_->SetConnMaxLifetime(-1ns);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(ConnectionId(), first);

  db_->SetConnMaxLifetime(100ms);
  // The connection is older than both sleeps together, about 300ms, and so past the 100ms limit
  // when it is next wanted.
  std::this_thread::sleep_for(150ms);
  EXPECT_NE(ConnectionId(), first);
  EXPECT_EQ(db_->Stats().max_lifetime_closed, 1);
  EXPECT_EQ(db_->Stats().open, 1);
}

TEST_F(PoolTest, CloseRefusesWorkAndReleasesWaiters) {
  db_->SetMaxOpenConns(1);
  auto [held, err] = db_->Query("SELECT 1");
  ASSERT_FALSE(err);
  auto waiter = std::async(std::launch::async, [&] { return db_->Ping(); });
  // The Ping must still be blocked when Close runs, otherwise the test would not show that Close
  // wakes a waiter.
  ASSERT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  EXPECT_FALSE(db_->Close());
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get().Text(), "sql: database is closed");
  EXPECT_FALSE(held.Close());
  EXPECT_EQ(db_->Stats().open, 0) << "a connection coming back to a closed pool is closed";
  EXPECT_EQ(db_->Exec("SELECT 1").err.kind(), errors::Kind::kState);
  EXPECT_FALSE(db_->Close()) << "closing twice is harmless";
}

TEST_F(PoolTest, ManyThreadsShareThePool) {
  MustExec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, who INT)");
  db_->SetMaxOpenConns(4);
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        // The insert and the count below may run on different connections, as each call takes its
        // own from the pool.
        if (db_->Exec("INSERT INTO t (who) VALUES (?)", Args(w)).err) ++failures;
        std::int64_t n = 0;
        // Each thread counts only rows with its own number, so the other threads' inserts don't
        // disturb the result: after the first insert (i = 0) it expects 1.
        if (db_->QueryRow("SELECT COUNT(*) FROM t WHERE who = ?", Args(w)).Scan(n) || n != i + 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 8 threads times 40 inserts make 320 rows.
  EXPECT_EQ(MustQuery("SELECT COUNT(*) FROM t"), (Table{{"320"}}));
  EXPECT_LE(db_->Stats().open, 4);
}

// Uses no server fixture, since both calls fail inside Open, before a connection is needed.
TEST(PoolOpen, NeedsAKnownDriverAndAReadableString) {
  auto [db, err] = Open("nosuch", "x");
  EXPECT_EQ(err.Text(), "sql: unknown driver \"nosuch\"");
  auto [db2, err2] = Open("mysql", "not a dsn");
  EXPECT_EQ(err2.kind(), errors::Kind::kInvalid);
  EXPECT_EQ(db2, nullptr);
  EXPECT_TRUE(Register("mysql", NewMysqlDriver()));
}

}  // namespace
}  // namespace sql
