/*
 * Runs LineQueue with one real second thread per test, once blocking the caller on a full queue
 * and once the writer on an empty one. The sleeps only give that thread time to block.
 */
#include "logs/linequeue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace logs::detail {
namespace {

using namespace std::chrono_literals;

TEST(LineQueueTest, CallerWaitsWhileFullAndNothingIsLost) {
  LineQueue queue(2);
  queue.Push("a");
  queue.Push("b");
  std::atomic<bool> pushed{false};
  std::thread caller([&] {
    queue.Push("c");
    pushed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed.load()) << "a third line went into a queue of two";

  // The old element shows that TakeAll replaces the contents of out.
  std::vector<std::string> out{"stale"};
  queue.TakeAll(out);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  // Joining first guarantees that "c" is queued, so the next TakeAll cannot block.
  caller.join();
  EXPECT_TRUE(pushed.load());
  queue.TakeAll(out);
  EXPECT_EQ(out, (std::vector<std::string>{"c"}));
}

TEST(LineQueueTest, SleepingWriterIsWokenByTheNextLine) {
  // No earlier batch means 0 < 100 / 8, so TakeAll skips polling and goes straight to waiting.
  LineQueue queue(100);
  std::vector<std::string> out;
  std::thread writer([&] { queue.TakeAll(out); });
  std::this_thread::sleep_for(20ms);  // let it go to sleep on the empty queue
  queue.Push("late");
  writer.join();
  EXPECT_EQ(out, (std::vector<std::string>{"late"}));
}

}  // namespace
}  // namespace logs::detail
