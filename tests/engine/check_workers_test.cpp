#include "engine/check_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qp {
namespace {

using Steady = std::chrono::steady_clock;

TEST(CheckWorkersTest, ANewCheckIsNotHeldUpByAnotherChecksPause) {
  CheckWorkers workers;
  // One worker runs a check and goes idle; a second check then pauses between attempts.
  std::atomic<bool> firstDone{false};
  ASSERT_TRUE(workers.Start([&] { firstDone = true; }));
  while (!firstDone) std::this_thread::yield();
  std::atomic<bool> pausing{false};
  ASSERT_TRUE(workers.Start([&] {
    pausing = true;
    workers.SleepUnlessCancelled(5000);
  }));
  while (!pausing) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // A third check goes to the idle worker at once, not after the pause.
  auto begin = Steady::now();
  std::atomic<bool> ran{false};
  ASSERT_TRUE(workers.Start([&] { ran = true; }));
  while (!ran && Steady::now() - begin < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ran.load());
  workers.Shutdown();  // ends the pause at once
}

TEST(CheckWorkersTest, ShutdownEndsPausesRunsWhatWasStartedAndRefusesMore) {
  CheckWorkers workers;
  std::atomic<int> ran{0};
  std::atomic<int> cutShort{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(workers.Start([&] {
      if (!workers.SleepUnlessCancelled(60000)) ++cutShort;
      ++ran;
    }));
  }
  auto begin = Steady::now();
  workers.Shutdown();
  EXPECT_LT(Steady::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(ran.load(), 8);
  EXPECT_EQ(cutShort.load(), 8);
  EXPECT_FALSE(workers.Start([] {}));
}

}  // namespace
}  // namespace qp
