#include "engine/check_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qp {
namespace {

using Steady = std::chrono::steady_clock;

// Pauses `ms` through the scheduler; true when the pause ran its full length.
Task<bool> Pause(CheckScheduler& scheduler, uint32_t ms) {
  bool completed = false;
  co_await Completion(scheduler.Resumer(), [&](std::function<void()> ready) {
    scheduler.Pause(ms, [&completed, ready = std::move(ready)](bool c) {
      completed = c;
      ready();
    });
  });
  co_return completed;
}

Task<void> PausingCheck(CheckScheduler& scheduler, uint32_t ms, std::atomic<int>* completed,
                        std::atomic<int>* ended) {
  // Not `if (co_await …)`: GCC 12 then compiles a coroutine that never starts.
  const bool full = co_await Pause(scheduler, ms);
  if (full) ++*completed;
  ++*ended;
}

void WaitFor(const std::atomic<int>& count, int target) {
  const auto limit = Steady::now() + std::chrono::seconds(20);
  while (count.load() < target && Steady::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A pausing check holds no thread: two threads carry a thousand checks that each pause 300 ms at
// once, which a thread per check at a time would take 150 s for.
TEST(CheckSchedulerTest, PausedChecksHoldNoThread) {
  CheckScheduler scheduler(2);
  std::atomic<int> completed{0}, ended{0};
  const auto begin = Steady::now();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(scheduler.Start(PausingCheck(scheduler, 300, &completed, &ended)));
  }
  WaitFor(ended, 1000);
  EXPECT_EQ(completed.load(), 1000);
  EXPECT_LT(Steady::now() - begin, std::chrono::seconds(15));
  // A check counts itself ended in its last statement; the scheduler counts it gone a moment
  // later, when its frame is freed on a check thread.
  const auto limit = Steady::now() + std::chrono::seconds(5);
  while (scheduler.LiveCount() > 0 && Steady::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(scheduler.LiveCount(), 0u);
}

// Pauses end in the order of their due times, whatever order they were asked for in.
TEST(CheckSchedulerTest, PausesEndByTheirDueTime) {
  CheckScheduler scheduler(1);
  std::mutex mutex;
  std::vector<uint32_t> order;
  std::atomic<int> ended{0};
  for (uint32_t ms : {300u, 100u, 200u}) {
    scheduler.Pause(ms, [&, ms](bool) {
      std::lock_guard lock(mutex);
      order.push_back(ms);
      ++ended;
    });
  }
  WaitFor(ended, 3);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<uint32_t>{100, 200, 300}));
}

// What ends a wait on a foreign thread (the transfer loop, for a request) only tells: the check
// goes on on a check thread.
TEST(CheckSchedulerTest, AWaitEndedElsewhereResumesOnACheckThread) {
  CheckScheduler scheduler(2);
  std::thread::id foreign, resumedOn;
  std::atomic<int> ended{0};
  std::thread other;
  auto check = [](CheckScheduler& s, std::thread* other, std::thread::id* foreign,
                  std::thread::id* resumedOn, std::atomic<int>* ended) -> Task<void> {
    co_await Completion(s.Resumer(), [&](std::function<void()> ready) {
      *other = std::thread([ready = std::move(ready)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready();
      });
      *foreign = other->get_id();
    });
    *resumedOn = std::this_thread::get_id();
    ++*ended;
  };
  ASSERT_TRUE(scheduler.Start(check(scheduler, &other, &foreign, &resumedOn, &ended)));
  WaitFor(ended, 1);
  other.join();
  scheduler.Shutdown();
  EXPECT_EQ(ended.load(), 1);
  EXPECT_NE(resumedOn, foreign);
  EXPECT_NE(resumedOn, std::this_thread::get_id());
}

TEST(CheckSchedulerTest, ShutdownCutsPausesShortRunsChecksToTheirEndAndRefusesMore) {
  CheckScheduler scheduler(2);
  std::atomic<int> completed{0}, ended{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(scheduler.Start(PausingCheck(scheduler, 60000, &completed, &ended)));
  }
  const auto begin = Steady::now();
  scheduler.Shutdown();
  EXPECT_LT(Steady::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(ended.load(), 50);
  EXPECT_EQ(completed.load(), 0);
  EXPECT_FALSE(scheduler.Start(PausingCheck(scheduler, 1, &completed, &ended)));
  EXPECT_EQ(ended.load(), 50);
}

}  // namespace
}  // namespace qp
