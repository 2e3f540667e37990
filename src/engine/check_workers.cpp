/*
 * A worker pool that grows on demand: Start queues a check and wakes an idle worker when enough
 * are idle, else starts a new thread, and each worker loops taking checks from queue_. Pauses and
 * Shutdown share mutex_ and stopping_, so Shutdown cuts every pause short through cancelled_ and
 * joins the workers once they have drained the queue.
 */
#include "engine/check_workers.h"

#include <chrono>
#include <system_error>

namespace qp {

CheckWorkers::~CheckWorkers() { Shutdown(); }

bool CheckWorkers::Start(std::function<void()> check) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(check));
  // The count includes the new check: with 2 idle and 2 queued, one is woken; with 1 idle and 2
  // queued, a thread is started.
  if (idle_ >= static_cast<int>(queue_.size())) {
    work_.notify_one();
    return true;
  }
  try {
    threads_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error&) {
    // The check is withdrawn so that no worker runs it later.
    queue_.pop_back();
    return false;
  }
  return true;
}

void CheckWorkers::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // After stopping, workers still run what is queued, and end only once it is empty.
    if (queue_.empty()) return;  // stopping, nothing left to run
    std::function<void()> check = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    check();
    check = nullptr;  // release what the check held before counting as idle again
    lock.lock();
  }
}

bool CheckWorkers::SleepUnlessCancelled(uint32_t ms) {
  std::unique_lock lock(mutex_);
  // The predicate is true once stopping_ is set; negated, a full sleep gives true and a cut one
  // gives false.
  return !cancelled_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void CheckWorkers::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  cancelled_.notify_all();
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace qp
