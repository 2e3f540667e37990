/*
 * Waits and pumps events for the UI thread. QueuedEventPump is a mutex-guarded task queue that any
 * thread can Post to. SleepFor and WaitForWake run the queued tasks on the waiting thread, and
 * WaitForWake alone also watches the woken flag that Wake sets.
 */
#include "platform/event_pump.h"

#include <chrono>

namespace qp {

void PumpingWait(EventPump& pump, uint32_t ms, const bool* flag) {
  // Steps of 10 ms round ms up: 25 ms takes three steps, 30 ms in all. The flag is checked before
  // each step.
  for (uint32_t counted = 0; counted < ms && !(flag && *flag); counted += 10) {
    pump.SleepFor(10);
    pump.ProcessPending();
  }
}

bool QueuedEventPump::RunOneLocked(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) return false;
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  // The task runs unlocked, so it may Post or Wake without deadlocking on mutex_.
  lock.unlock();
  task();
  lock.lock();
  return true;
}

void QueuedEventPump::ProcessPending() {
  std::unique_lock lock(mutex_);
  // Only what is pending now: a task that posts another does not keep this call going.
  for (size_t n = tasks_.size(); n > 0 && RunOneLocked(lock); --n) {
  }
}

void QueuedEventPump::WaitForWake(uint32_t ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(mutex_);
  for (;;) {
    while (RunOneLocked(lock)) {
    }
    if (woken_) break;
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
      while (RunOneLocked(lock)) {
      }
      break;
    }
  }
  // Clearing the flag after returning means one Wake ends at most one WaitForWake, including a
  // Wake that arrived during the call.
  woken_ = false;
}

void QueuedEventPump::SleepFor(uint32_t ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(mutex_);
  for (;;) {
    while (RunOneLocked(lock)) {
    }
    // A notify, or a spurious wakeup, only loops back to run tasks; the deadline stays fixed.
    if (changed_.wait_until(lock, until) == std::cv_status::timeout) break;
  }
}

void QueuedEventPump::Wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void QueuedEventPump::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

}  // namespace qp
