// The threads that carry the site checks. A check is a coroutine (Task) that holds a thread only
// while it computes: its requests and its pauses between attempts suspend it, and it comes back
// on one of a few threads when they end. So the number of checks in flight is the thread-count
// setting, while the threads stay as many as the machine has cores.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "engine/check_task.h"

namespace qp {

class CheckScheduler {
 public:
  // `threads` 0: as many as the machine has cores, and at least two.
  explicit CheckScheduler(unsigned threads = 0);
  // Calls Shutdown.
  ~CheckScheduler();
  CheckScheduler(const CheckScheduler&) = delete;
  CheckScheduler& operator=(const CheckScheduler&) = delete;

  // Any thread: runs `check` on the check threads (never on the caller's). False after Shutdown.
  bool Start(Task<void> check);

  // Any thread: gets a suspended check going again on the check threads. After Shutdown has
  // begun this still runs it: a check always reaches its end.
  void Resume(std::coroutine_handle<> check);
  // The same as a ResumeCheck, valid as long as the scheduler.
  const ResumeCheck& Resumer() const { return resumer_; }

  // Any thread: calls `done(true)` on a check thread after `ms`, or `done(false)` at once when
  // Shutdown begins before that.
  void Pause(uint32_t ms, std::function<void(bool completed)> done);

  // Ends every pause at once (as cut short), lets the checks under way run to their end, and
  // joins the threads. Refuses new checks from its start.
  void Shutdown();

  // Checks started and not yet ended. Any thread.
  size_t LiveCount();

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    uint64_t order;  // keeps pauses of the same moment in the order they were asked for
    std::function<void(bool)> done;
    bool operator>(const Timer& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };

  // One piece of work for a check thread: a check to resume, or a pause's end to report.
  struct Job {
    std::coroutine_handle<> check;
    std::function<void(bool)> pauseDone;
    bool completed = true;
  };

  void ThreadLoop();
  void CheckEnded();
  // REQUIRES: mutex_ held.
  void Push(Job job);

  const ResumeCheck resumer_;

  std::mutex mutex_;
  std::condition_variable work_;   // a check to run, a timer nearer than before, or the end
  std::condition_variable ended_;  // a check ended
  std::deque<Job> ready_;                                                   // guarded by mutex_
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;  // guarded by mutex_
  uint64_t timerOrder_ = 0;                                                 // guarded by mutex_
  size_t live_ = 0;                                                         // guarded by mutex_
  bool stopping_ = false;                                                   // guarded by mutex_
  std::vector<std::thread> threads_;  // constant after construction until Shutdown joins them
};

}  // namespace qp
