/*
 * Checks QueuedEventPump and PumpingWait. A task posted from another thread runs on the thread
 * that calls ProcessPending. A Wake, whether sent during the wait or before it, ends WaitForWake
 * long before its 30 s limit. PumpingWait keeps waiting through repeated wakes for its full
 * length, yet returns early once a posted task sets its flag.
 */
#include "platform/event_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qp {
namespace {

using Clock = std::chrono::steady_clock;

TEST(QueuedEventPumpTest, RunsPostedTasksOnTheWaitingThread) {
  QueuedEventPump pump;
  std::thread::id ranOn;
  // The poster is joined before ProcessPending, so the task is queued by the time pending work
  // runs.
  std::thread poster([&] { pump.Post([&] { ranOn = std::this_thread::get_id(); }); });
  poster.join();
  pump.ProcessPending();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QueuedEventPumpTest, WakeFromAnotherThreadEndsTheWait) {
  QueuedEventPump pump;
  auto start = Clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pump.Wake();
  });
  pump.WaitForWake(30000);
  waker.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// The wake is kept until the wait, which then returns at once instead of sleeping 30 s.
TEST(QueuedEventPumpTest, AWakeBeforeTheWaitIsNotLost) {
  QueuedEventPump pump;
  pump.Wake();
  auto start = Clock::now();
  pump.WaitForWake(30000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(PumpingWaitTest, RunsItsFullLengthDespiteWakes) {
  QueuedEventPump pump;
  std::atomic<bool> done{false};
  std::thread waker([&] {
    while (!done) {
      pump.Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto start = Clock::now();
  PumpingWait(pump, 50);
  done = true;
  waker.join();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST(PumpingWaitTest, StopsWhenTheFlagIsSet) {
  QueuedEventPump pump;
  bool flag = false;
  // Only the posted task sets the flag, so PumpingWait must run pending tasks while it waits in
  // order to see it.
  pump.Post([&] { flag = true; });
  auto start = Clock::now();
  PumpingWait(pump, 60000, &flag);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace qp
