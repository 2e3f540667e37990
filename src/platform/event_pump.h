// The user-interface thread's event processing, behind one narrow interface so the run loop
// works the same in the window (Qt processes its events) and headless (a plain task queue).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace qp {

class EventPump {
 public:
  virtual ~EventPump() = default;

  // UI thread: handles the events pending now and returns.
  virtual void ProcessPending() = 0;

  // UI thread: handles events as they arrive for up to `ms` milliseconds; returns earlier once
  // Wake() has been called since the last return (an event handled is not a reason to return).
  virtual void WaitForWake(uint32_t ms) = 0;

  // Any thread: ends the current WaitForWake, or makes the next one return at once.
  virtual void Wake() = 0;

  // UI thread: blocks for `ms` milliseconds, handling events as they arrive. A Wake neither
  // shortens it nor is consumed by it.
  virtual void SleepFor(uint32_t ms) = 0;
};

// Waits `ms` milliseconds in steps of 10 ms, handling pending events after each step, and
// stops early once *flag is set (the flag may be null). Only the UI thread has events; on any
// other thread pass a pump that merely sleeps.
void PumpingWait(EventPump& pump, uint32_t ms, const bool* flag = nullptr);

// A pump for a thread without a window: tasks posted from any thread run on the thread that
// calls ProcessPending or WaitForWake. Used headless, where signals arrive as posted tasks.
class QueuedEventPump final : public EventPump {
 public:
  void ProcessPending() override;
  void WaitForWake(uint32_t ms) override;
  void Wake() override;
  void SleepFor(uint32_t ms) override;

  // Any thread: queues `task` and wakes the pump's thread.
  void Post(std::function<void()> task);

 private:
  bool RunOneLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool woken_ = false;                       // guarded by mutex_
};

}  // namespace qp
