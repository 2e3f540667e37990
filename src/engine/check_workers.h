// The threads that run site checks. A finished worker waits for the next check instead of
// ending, so a long run does not create a thread per check; there are never more workers than
// checks that ran at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qp {

class CheckWorkers {
 public:
  CheckWorkers() = default;
  // Calls Shutdown.
  ~CheckWorkers();
  CheckWorkers(const CheckWorkers&) = delete;
  CheckWorkers& operator=(const CheckWorkers&) = delete;

  // Any thread: runs `check` on an idle worker or a new one. False when no thread could be
  // started (the check will then not run) or after Shutdown.
  bool Start(std::function<void()> check);

  // Any thread: sleeps `ms` unless Shutdown is called meanwhile; false once shutting down.
  bool SleepUnlessCancelled(uint32_t ms);

  // Makes every sleep end at once, lets the checks under way finish, and joins every worker.
  void Shutdown();

 private:
  void WorkerLoop();

  std::mutex mutex_;
  // Two conditions: a new check for an idle worker, and the end of the pauses. Sharing one
  // would let a new check's notify land on a pausing check and leave the idle worker asleep.
  std::condition_variable work_;
  std::condition_variable cancelled_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  int idle_ = 0;                      // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
};

}  // namespace qp
