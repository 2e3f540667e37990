// The coroutine pieces a site check is written with, so that it reads top to bottom while it
// holds no thread during its waits: a check is a Task that awaits its requests and its pauses,
// and a few scheduler threads (CheckScheduler) carry thousands of them.
//
// - Task<T>: a lazy coroutine; it starts when awaited and hands its value to the awaiting one.
// - Completion: awaits an operation that reports its end through a callback (`ready`), from any
//   thread, perhaps before it was even started in full.
// - StartDetached: runs a Task<void> to its end with nobody awaiting it.
#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace qp {

// Hands a suspended check back to the threads that run checks. Any thread.
using ResumeCheck = std::function<void(std::coroutine_handle<>)>;

template <typename T>
class Task;

namespace task_detail {

// At its end a task passes control straight to the one awaiting it (no stack grows with a
// chain of tasks that finish at once).
struct ContinueAwaiting {
  bool await_ready() noexcept { return false; }
  template <typename Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
    std::coroutine_handle<> next = self.promise().awaiting;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> awaiting;
  std::suspend_always initial_suspend() noexcept { return {}; }
  ContinueAwaiting final_suspend() noexcept { return {}; }
  // Checks report failures as values; an exception escaping one is a fault of the program.
  void unhandled_exception() noexcept { std::terminate(); }
};

}  // namespace task_detail

template <typename T>
class [[nodiscard]] Task {
 public:
  struct promise_type : task_detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    void return_value(T v) { value.emplace(std::move(v)); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().awaiting = awaiting;
    return handle_;
  }
  T await_resume() { return std::move(*handle_.promise().value); }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : task_detail::PromiseBase {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    void return_void() {}
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().awaiting = awaiting;
    return handle_;
  }
  void await_resume() {}

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Awaits `start(ready)`: `start` begins an operation that calls `ready` exactly once when it has
// ended, from any thread. When that happens before `start` returns, the check goes on at once
// on its own thread; otherwise `resume` gets it back to the check threads (never the caller of
// `ready`, which may be the transfer loop).
//
// Nothing touches the awaiter after `start` returns unless it won the race below, so an
// operation that ends on another thread while `start` is still unwinding is safe.
class Completion {
 public:
  Completion(const ResumeCheck& resume, std::function<void(std::function<void()>)> start)
      : resume_(&resume), start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> self) {
    self_ = self;
    start_([this] {
      // The second of `ready` and the end of await_suspend resumes the check.
      if (ended_.exchange(true)) {
        const ResumeCheck* resume = resume_;
        (*resume)(self_);
      }
    });
    return !ended_.exchange(true);
  }
  void await_resume() const noexcept {}

 private:
  const ResumeCheck* resume_;
  std::function<void(std::function<void()>)> start_;
  std::coroutine_handle<> self_;
  std::atomic<bool> ended_{false};
};

namespace task_detail {

// A coroutine nobody awaits: it runs at once and frees itself at its end.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

inline Detached RunDetached(Task<void> task, std::function<void()> ended) {
  co_await task;
  if (ended) ended();
}

}  // namespace task_detail

// Runs `task` on the calling thread until its first wait; it goes on wherever its waits resume
// it. `ended` (may be empty) is called after the task's body has finished, on that thread.
inline void StartDetached(Task<void> task, std::function<void()> ended = {}) {
  task_detail::RunDetached(std::move(task), std::move(ended));
}

}  // namespace qp
