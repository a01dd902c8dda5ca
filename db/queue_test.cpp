// The deferred write queue against MariaDB, and the keyed cache.
#include <future>
#include <thread>

#include "db/db.h"
#include "db/db_test_support.h"

namespace db {
namespace {

using namespace std::chrono_literals;

// Each test makes its own queueList, apart from the one that uses the process's queue. The log
// table shows which statements ran, in which order and when.
class QueueTest : public testsupport::DatabaseTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, because the table is created through the fixture's database.
    DatabaseTest::SetUp();
    MustExec("CREATE TABLE log (id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(5), started DATETIME(6), "
             "pause INT, finished DATETIME(6))");
  }

  std::shared_ptr<QueueItem> Item(std::string query, std::vector<sql::Value> params = {}) {
    return std::make_shared<QueueItem>(QueueItem{db_, std::move(query), std::move(params)});
  }
  // SYSDATE gives the time at which it is evaluated; NOW would give the statement's start in both
  // columns and hide the 0.2 seconds between them.
  std::shared_ptr<QueueItem> Logged(std::string v) {
    // SLEEP sits between the two SYSDATE calls, so a row spans its statement's run.
    return Item("INSERT INTO log (v, started, pause, finished) VALUES (?, SYSDATE(6), SLEEP(0.2), SYSDATE(6))",
                sql::Args(v));
  }

  // Waits until the log has n rows; its rows in id order.
  Results WaitForLog(std::size_t n, std::chrono::seconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto [rows, err] = db_.Select("SELECT v, started, finished FROM log ORDER BY id");
      EXPECT_FALSE(err) << err.Text();
      // Returns at n rows or more, or once the limit has passed, so the caller still has to check
      // the size. With n = 0 it reads the log once and returns.
      if (rows.size() >= n || std::chrono::steady_clock::now() > deadline) return rows;
      std::this_thread::sleep_for(50ms);
    }
  }
};

TEST_F(QueueTest, RunsItemsOneAtATimeInOrderAndDropsFailures) {
  queueList queue;
  // The runner may find the list empty before the first Push and then look again only after 2
  // seconds; the 15-second limit leaves room for that.
  std::thread runner([&] { queue.Start(); });
  queue.Push(Logged("A"));
  // The table does not exist, so this statement fails; B and C must run all the same.
  queue.Push(Item("INSERT INTO nosuch VALUES (1)"));
  queue.Push(Logged("B"));
  queue.Push(Logged("C"));
  const Results log = WaitForLog(3);
  // Stop comes before join, because Start does not return until the stop signal is taken.
  queue.Stop();
  runner.join();

  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Get("v"), "A");
  EXPECT_EQ(log[1].Get("v"), "B");
  EXPECT_EQ(log[2].Get("v"), "C");
  for (std::size_t i = 1; i < log.size(); ++i) {
    // The times are texts of one fixed format, so comparing them as text compares them as times.
    EXPECT_GE(log[i].Get("started"), log[i - 1].Get("finished")) << "statement " << i << " overlapped its predecessor";
  }
  EXPECT_EQ(queue.Pending(), 0u);
}

TEST_F(QueueTest, StopOnAnEmptyQueueEndsTheRunnerAndLaterItemsNeverRun) {
  queueList queue;
  auto runner = std::async(std::launch::async, [&] { queue.Start(); });
  // Gives the runner time to find the list empty and begin its wait.
  std::this_thread::sleep_for(100ms);
  auto stop = std::async(std::launch::async, [&] { queue.Stop(); });
  ASSERT_EQ(stop.wait_for(5s), std::future_status::ready) << "Stop waits for the popping task only";
  ASSERT_EQ(runner.wait_for(5s), std::future_status::ready) << "the runner ends within its current wait";
  queue.Push(Logged("late"));
  // Push still accepts items after a stop; they stay in the list.
  EXPECT_EQ(queue.Pending(), 1u);
  queue.Stop();  // once stopped, a further Stop returns at once
  std::this_thread::sleep_for(2500ms);  // past the next re-check a running queue would make
  EXPECT_TRUE(WaitForLog(0).empty());
}

// A stop while a statement runs waits for it; the item popped next is dropped.
TEST_F(QueueTest, StopDuringAStatementLetsItFinishAndRunsNothingMore) {
  queueList queue;
  // Both items are queued before the runner starts, so its first look finds A without a 2-second
  // wait.
  queue.Push(Logged("A"));
  queue.Push(Logged("B"));
  auto runner = std::async(std::launch::async, [&] { queue.Start(); });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (queue.Pending() == 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // A count of 1 means that A has left the list and B is still waiting.
  ASSERT_EQ(queue.Pending(), 1u) << "A was not popped";
  std::this_thread::sleep_for(50ms);  // A runs for 200 ms
  // A popping task has to take the signal, and the next one starts after A has finished, so Stop
  // waits for the rest of A's run.
  auto stop = std::async(std::launch::async, [&] { queue.Stop(); });
  ASSERT_EQ(stop.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(runner.wait_for(5s), std::future_status::ready);

  const Results log = WaitForLog(0);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Get("v"), "A");
  EXPECT_EQ(queue.Pending(), 0u) << "B was taken off the list and dropped";
}

// The process's queue runs from start-up: an item queued while it is idle
// runs at its next 2-second look.
TEST_F(QueueTest, DatabaseQueueUsesTheProcessQueue) {
  // One call passes a plain value and the other a vector; both must arrive as one parameter.
  db_.Queue("INSERT INTO log (v) VALUES (?)", "Q");
  db_.Queue("INSERT INTO log (v) VALUES (?)", std::vector<sql::Value>{"R"});
  const Results log = WaitForLog(2, 10s);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Get("v"), "Q");
  EXPECT_EQ(log[1].Get("v"), "R");
}

TEST(KeyedCache, GroupsAndKeys) {
  cache c;
  c.Set("k", 1);
  // Without a group, Set and Get use the group "default".
  EXPECT_EQ(std::any_cast<int>(c.Get("k")), 1);
  EXPECT_EQ(std::any_cast<int>(c.Get("k", "default")), 1);
  // A miss gives an empty std::any, so has_value is tested before any cast.
  EXPECT_FALSE(c.Get("k", "g").has_value()) << "absent group";
  EXPECT_FALSE(c.Get("other").has_value()) << "absent key";

  c.Set("k", std::string("in g"), "g");
  EXPECT_EQ(std::any_cast<std::string>(c.Get("k", "g")), "in g");
  EXPECT_FALSE(c.Get("k", "h").has_value());
  EXPECT_EQ(std::any_cast<std::string>(c.Get("k", "g", "h")), "in g") << "only the first group counts";
  c.Set("k", 2);
  EXPECT_EQ(std::any_cast<int>(c.Get("k")), 2) << "replaced";

  // Deleting a missing key, or a key in a missing group, changes nothing.
  c.Del("missing");
  c.Del("k", "nosuch");
  EXPECT_EQ(std::any_cast<int>(c.Get("k")), 2);

  c.Init();
  EXPECT_FALSE(c.Get("k").has_value()) << "Init empties default";
  EXPECT_EQ(std::any_cast<std::string>(c.Get("k", "g")), "in g") << "and leaves other groups";
  c.Del("k", "g");
  EXPECT_FALSE(c.Get("k", "g").has_value());

  Cache().Set("process", 3);
  EXPECT_EQ(std::any_cast<int>(Cache().Get("process")), 3);
  // This cache is shared by the whole process, so the key is removed again for other tests.
  Cache().Del("process");
}

}  // namespace
}  // namespace db
