/*
 * Tests QtEventPump's waits. WaitForWake blocks until a Wake from any thread or its millisecond
 * timeout, running Qt events meanwhile. A Wake given before any wait is held for the next
 * WaitForWake, which uses it up. SleepFor always waits its full time and leaves a pending wake
 * alone.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <thread>

#include "ui/qt_event_pump.h"

namespace qp {
namespace {

using Ms = std::chrono::milliseconds;

Ms Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
}

TEST(QtEventPumpTest, AWakeFromAnotherThreadEndsTheWaitAndEventsRunMeanwhile) {
  QtEventPump pump;
  bool timerRan = false;
  QTimer::singleShot(10, [&timerRan] { timerRan = true; });
  std::thread waker([&pump] {
    std::this_thread::sleep_for(Ms(80));
    pump.Wake();
  });
  const auto start = std::chrono::steady_clock::now();
  pump.WaitForWake(5000);
  waker.join();
  // The wake comes at 80 ms, so the bounds allow scheduling slack and still lie far below the 5000
  // ms timeout.
  EXPECT_LT(Since(start), Ms(2000));
  EXPECT_GE(Since(start), Ms(70));
  EXPECT_TRUE(timerRan);
}

TEST(QtEventPumpTest, AWakeBeforeTheWaitIsKeptAndASleepNeitherEndsNorUsesIt) {
  QtEventPump pump;
  pump.Wake();
  auto start = std::chrono::steady_clock::now();
  pump.SleepFor(100);
  EXPECT_GE(Since(start), Ms(95));
  start = std::chrono::steady_clock::now();
  pump.WaitForWake(5000);  // the earlier wake still counts
  EXPECT_LT(Since(start), Ms(1000));
  start = std::chrono::steady_clock::now();
  pump.WaitForWake(150);  // and was used up
  EXPECT_GE(Since(start), Ms(140));
}

}  // namespace
}  // namespace qp
