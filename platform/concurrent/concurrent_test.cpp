/*
 * Tests the hand-over channel, the wait group and the linked stop source with real threads. Short
 * sleeps give the other thread time to reach its blocking call, and the long timeouts are upper
 * limits that a passing run shouldn't reach. Threads are joined before the objects they refer to
 * go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/concurrent/rendezvous.h"
#include "platform/concurrent/stop.h"
#include "platform/concurrent/waitgroup.h"

using namespace std::chrono_literals;

TEST(Rendezvous, SendCompletesOnlyWhenTaken) {
  concurrent::Rendezvous<int> ch;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(5));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  // The sender must still be blocked, since nobody has received yet.
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Receive(), 5);
  // The flag is set after Send returns, so it can be checked reliably only after the join.
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Rendezvous, StopReleasesAWaitingSender) {
  concurrent::Rendezvous<int> ch;
  std::stop_source stop;
  std::thread sender([&] { EXPECT_FALSE(ch.Send(1, stop.get_token())); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  sender.join();
  // The withdrawn value is not received later.
  std::stop_source recv_stop;
  // Ends the Receive below, which would otherwise wait on an empty channel. Getting nothing shows
  // that the 1 is gone.
  std::thread stopper([&] {
    std::this_thread::sleep_for(30ms);
    recv_stop.request_stop();
  });
  EXPECT_EQ(ch.Receive(recv_stop.get_token()), std::nullopt);
  stopper.join();
}

TEST(Rendezvous, ReceiveForGivesUpAfterItsTimeout) {
  concurrent::Rendezvous<int> ch;
  EXPECT_EQ(ch.ReceiveFor(20ms), std::nullopt);
  std::thread sender([&] { EXPECT_TRUE(ch.Send(7)); });
  EXPECT_EQ(ch.ReceiveFor(5s), 7);
  sender.join();
  ch.Close();
  EXPECT_EQ(ch.ReceiveFor(5s), std::nullopt) << "a closed channel answers at once";
}

TEST(WaitGroup, WaitUntilZero) {
  concurrent::WaitGroup wg;
  EXPECT_TRUE(wg.WaitFor(1ms));
  // Added before the thread starts, so Wait can't see a zero count too early.
  wg.Add();
  EXPECT_FALSE(wg.WaitFor(10ms));
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    wg.Done();
  });
  wg.Wait();
  t.join();
  EXPECT_EQ(wg.Count(), 0);
}

TEST(ChildStopSource, FollowsItsParent) {
  std::stop_source root;
  concurrent::ChildStopSource child(root.get_token());
  EXPECT_FALSE(child.stop_requested());
  root.request_stop();
  EXPECT_TRUE(child.stop_requested());
  std::stop_source other;
  concurrent::ChildStopSource alone(other.get_token());
  // Stopping goes one way only: a child's own request must not reach its parent.
  alone.request_stop();
  EXPECT_FALSE(other.stop_requested());
  // The token is already stopped, so true here means the sleep was cut short.
  EXPECT_TRUE(concurrent::SleepFor(child.get_token(), 10s));
}
