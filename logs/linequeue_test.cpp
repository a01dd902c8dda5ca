#include "logs/linequeue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "testing/wait/eventually.h"

namespace logs::detail {
namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

// A gathering writer that could only be ended by a wake-up, never by its time.
constexpr std::chrono::milliseconds kForever = std::chrono::hours(1);

TEST(LineQueueTest, CallerWaitsWhileFullAndNothingIsLost) {
  LineQueue queue(2);
  queue.Push("a\n");
  queue.Push("b\n");
  std::atomic<bool> pushed{false};
  std::thread caller([&] {
    queue.Push("c\n");
    pushed = true;
  });
  ASSERT_TRUE(Eventually([&] { return queue.WaitingForTesting().callers == 1; }));
  EXPECT_FALSE(pushed.load()) << "a third line went into a queue of two";

  std::string out = "stale";
  EXPECT_EQ(queue.TakeAll(out), 2u);
  EXPECT_EQ(out, "a\nb\n");
  caller.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(queue.TakeAll(out), 1u);
  EXPECT_EQ(out, "c\n");
  EXPECT_EQ(queue.Pushed(), 3u);
}

// The writer sleeps on an empty queue, is woken by the first line, then
// sleeps again until a batch (a quarter of the capacity) is queued or it is
// hurried; the time it may gather for never ends these waits here.
TEST(LineQueueTest, WriterIsWokenByTheFirstLineThenByAFullBatchOrAHurry) {
  struct Case {
    const char* name;
    int lines;   // pushed after the writer gathers
    bool hurry;  // then Hurry
  };
  const Case cases[] = {
      {"a batch", 24, false},  // with the first line: 25 of 100
      {"a hurry", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineQueue queue(100, kForever);
    std::string out;
    std::size_t taken = 0;
    std::thread writer([&] { taken = queue.TakeAll(out); });
    ASSERT_TRUE(Eventually([&] { return queue.WaitingForTesting().writer_idle; }));
    queue.Push("0\n");
    ASSERT_TRUE(Eventually([&] { return queue.WaitingForTesting().writer_gathering; }));
    std::string want = "0\n";
    for (int i = 1; i <= c.lines; ++i) {
      const std::string line = std::to_string(i) + "\n";
      queue.Push(line);
      want += line;
    }
    if (c.hurry) queue.Hurry();
    writer.join();
    EXPECT_EQ(taken, static_cast<std::size_t>(c.lines + 1));
    EXPECT_EQ(out, want);
  }
}

TEST(LineQueueTest, ManyCallersLoseNothingAndKeepEachOnesOrder) {
  constexpr int kCallers = 4;
  constexpr int kPerCaller = 5000;
  LineQueue queue(100);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&queue, t] {
      char line[32];
      for (int i = 0; i < kPerCaller; ++i) {
        const int n = std::snprintf(line, sizeof line, "%d %d\n", t, i);
        queue.Push(std::string_view(line, static_cast<std::size_t>(n)));
      }
    });
  }
  std::vector<int> next(kCallers, 0);
  std::size_t lines = 0;
  std::string out;
  while (lines < static_cast<std::size_t>(kCallers * kPerCaller)) {
    const std::size_t taken = queue.TakeAll(out);
    ASSERT_LE(taken, queue.Capacity());
    lines += taken;
    std::size_t seen = 0;
    for (std::size_t at = 0; at < out.size(); ++seen) {
      int t = -1, i = -1;
      ASSERT_EQ(std::sscanf(out.c_str() + at, "%d %d", &t, &i), 2);
      ASSERT_TRUE(t >= 0 && t < kCallers) << t;
      ASSERT_EQ(i, next[t]++) << "caller " << t;
      at = out.find('\n', at) + 1;
    }
    ASSERT_EQ(seen, taken) << "lines and their count agree";
  }
  for (auto& c : callers) c.join();
  for (int t = 0; t < kCallers; ++t) EXPECT_EQ(next[t], kPerCaller);
}

}  // namespace
}  // namespace logs::detail
