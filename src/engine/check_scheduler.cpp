#include "engine/check_scheduler.h"

#include <algorithm>

namespace qp {
namespace {

// The first step of every check: off the caller's thread (the UI thread, for the window) onto
// the check threads.
struct MoveToCheckThreads {
  CheckScheduler* scheduler;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> check) { scheduler->Resume(check); }
  void await_resume() const noexcept {}
};

Task<void> OnCheckThreads(CheckScheduler* scheduler, Task<void> check) {
  co_await MoveToCheckThreads{scheduler};
  co_await check;
}

}  // namespace

CheckScheduler::CheckScheduler(unsigned threads)
    : resumer_([this](std::coroutine_handle<> check) { Resume(check); }) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ThreadLoop(); });
}

CheckScheduler::~CheckScheduler() { Shutdown(); }

bool CheckScheduler::Start(Task<void> check) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    ++live_;
  }
  StartDetached(OnCheckThreads(this, std::move(check)), [this] { CheckEnded(); });
  return true;
}

void CheckScheduler::CheckEnded() {
  std::lock_guard lock(mutex_);
  --live_;
  if (live_ == 0) ended_.notify_all();
}

size_t CheckScheduler::LiveCount() {
  std::lock_guard lock(mutex_);
  return live_;
}

void CheckScheduler::Push(Job job) {
  ready_.push_back(std::move(job));
  work_.notify_one();
}

void CheckScheduler::Resume(std::coroutine_handle<> check) {
  std::lock_guard lock(mutex_);
  Push(Job{check, {}, true});
}

void CheckScheduler::Pause(uint32_t ms, std::function<void(bool)> done) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    Push(Job{{}, std::move(done), false});
    return;
  }
  const Clock::time_point due = Clock::now() + std::chrono::milliseconds(ms);
  const bool nearest = timers_.empty() || due < timers_.top().due;
  timers_.push(Timer{due, timerOrder_++, std::move(done)});
  // A sleeping thread may be waiting for a later timer: it must wake for this one.
  if (nearest) work_.notify_one();
}

void CheckScheduler::ThreadLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    while (!timers_.empty() && timers_.top().due <= now) {
      // priority_queue gives only const access; the callback is moved out before the pop.
      Timer& top = const_cast<Timer&>(timers_.top());
      ready_.push_back(Job{{}, std::move(top.done), true});
      timers_.pop();
    }
    if (!ready_.empty()) {
      Job job = std::move(ready_.front());
      ready_.pop_front();
      // Others may be waiting while this thread runs: let one take the next job.
      if (!ready_.empty()) work_.notify_one();
      lock.unlock();
      if (job.check) {
        job.check.resume();
      } else {
        job.pauseDone(job.completed);
      }
      job = Job{};  // release what the job held before taking the lock again
      lock.lock();
      continue;
    }
    if (stopping_ && live_ == 0) return;
    if (timers_.empty()) {
      work_.wait(lock);
    } else {
      // A copy: the heap may grow, and move its elements, while this thread waits.
      const Clock::time_point due = timers_.top().due;
      work_.wait_until(lock, due);
    }
  }
}

void CheckScheduler::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      while (!timers_.empty()) {
        Timer& top = const_cast<Timer&>(timers_.top());
        ready_.push_back(Job{{}, std::move(top.done), false});
        timers_.pop();
      }
      work_.notify_all();
    }
    // The checks under way end on the check threads: their requests within their time-outs.
    ended_.wait(lock, [this] { return live_ == 0; });
    threads.swap(threads_);
    work_.notify_all();
  }
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace qp
