/*
 * Spreads transfers over a fixed set of Driver threads, each pairing a libcurl multi handle with
 * an epoll set and an eventfd that wakes it. Callers on any thread Post start or drop requests
 * into a driver's mutex-guarded queue. The driver thread drains that queue, adds easy handles to
 * its multi, and passes epoll readiness and libcurl's single timer to curl_multi_socket_action. A
 * transfer is ended through End when libcurl reports it done, when a sweep finds its Deadline
 * passed, or when it is dropped. TransferLoop::Impl picks drivers round-robin and records the
 * choice on the transfer, so a later Drop reaches the same queue.
 */
#include "http/transfer_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/curl_setup.h"

namespace qp {
namespace {

using Clock = Transfer::Clock;

// How often the phase time-outs are looked at while transfers run; their precision.
constexpr auto kSweepInterval = std::chrono::milliseconds(50);
constexpr long kIdleConnections = 256;

// Returns the timeout for epoll_wait: 0 once due has passed, otherwise rounded up so the wait
// never ends just short of the deadline (0.2 ms left gives 1). Values are clipped to INT_MAX
// because epoll_wait takes an int.
int MillisecondsUntil(Clock::time_point now, Clock::time_point due) {
  if (due <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// One thread with its own multi handle and epoll set; the transfer loop is a few of these.
class Driver {
 public:
  // The eventfd is registered with epoll before the thread starts, so a Post made right after
  // construction always wakes the loop. The socket and timer callbacks receive this driver through
  // their data pointers. The detached thread runs for the rest of the process, since Instance
  // never destroys the loop.
  Driver() {
    multi_ = curl_multi_init();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // Transfers never leave a connection behind for another (Transfer::Configure); this only
    // bounds the descriptors should one stay open.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections);
    std::thread(&Driver::Run, this).detach();
  }

  // Any thread.
  void Post(bool start, std::shared_ptr<Transfer> transfer) {
    // Only the first Post after a drain writes to the eventfd. wakeSent_ stays set until
    // DrainQueue swaps the queue out, so a burst of posts costs one write and one wake-up.
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      queue_.emplace_back(start, std::move(transfer));
      wake = !wakeSent_;
      wakeSent_ = true;
    }
    if (wake) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
    }
  }

  void EndAll() {
    // Set before the post, so the DrainQueue that the wake triggers sees it and ends both queued
    // starts and every active transfer.
    endAll_.store(true);
    Post(false, nullptr);  // wakes the loop
  }

  size_t ActiveCount() const { return activeCount_.load(std::memory_order_relaxed); }

 private:
  // Each pass waits on epoll no longer than libcurl's timer and, while transfers are active, the
  // next sweep; for example, a timer due in 120 ms and a sweep in 30 ms give a 30 ms wait. With
  // neither, timeoutMs is -1 and the thread sleeps until a socket or a Post wakes it.
  void Run() {
    std::vector<epoll_event> events(1024);
    Clock::time_point nextSweep = Clock::now() + kSweepInterval;
    for (;;) {
      Clock::time_point now = Clock::now();
      int timeoutMs = timerSet_ ? MillisecondsUntil(now, timerDue_) : -1;
      if (!active_.empty()) {
        int untilSweep = MillisecondsUntil(now, nextSweep);
        timeoutMs = timeoutMs < 0 ? untilSweep : std::min(timeoutMs, untilSweep);
      }
      int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        // A read of a non-semaphore eventfd resets its counter to zero, so level-triggered epoll
        // stops reporting it until the next Post writes again.
        if (fd == wake_) {
          uint64_t count;
          [[maybe_unused]] ssize_t got = read(wake_, &count, sizeof count);
          DrainQueue();
          continue;
        }
        const uint32_t e = events[i].events;
        int flags = 0;
        // A hang-up is passed as readable so libcurl reads the end of the stream and sees the
        // close.
        if (e & (EPOLLIN | EPOLLHUP)) flags |= CURL_CSELECT_IN;
        if (e & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (e & EPOLLERR) flags |= CURL_CSELECT_ERR;
        int running = 0;
        curl_multi_socket_action(multi_, fd, flags, &running);
      }
      now = Clock::now();
      // libcurl's timer is one-shot. timerSet_ is cleared before the call so that OnTimer, called
      // from inside socket_action, can set a new one.
      if (timerSet_ && now >= timerDue_) {
        timerSet_ = false;
        int running = 0;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      CollectFinished();
      // While idle the sweep keeps moving ahead, so the first deadline check after a start comes
      // within one interval rather than at once.
      if (active_.empty()) {
        nextSweep = now + kSweepInterval;
      } else if (now >= nextSweep) {
        EndOverdue(now);
        nextSweep = now + kSweepInterval;
      }
    }
  }

  // The queue is swapped out and wakeSent_ cleared under one lock, so a Post racing with this
  // drain either lands in this batch or writes a fresh wake.
  void DrainQueue() {
    std::vector<std::pair<bool, std::shared_ptr<Transfer>>> batch;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      batch.swap(queue_);
      wakeSent_ = false;
    }
    const Clock::time_point now = Clock::now();
    const bool endAll = endAll_.load();
    for (auto& [start, transfer] : batch) {
      Transfer* t = transfer.get();
      if (t == nullptr) continue;
      // After EndAll, a start is finished at once and never reaches libcurl.
      if (start && endAll) {
        t->Finish(CURLE_ABORTED_BY_CALLBACK);
      } else if (start) {
        t->MarkStarted(now);
        if (curl_multi_add_handle(multi_, t->easy()) != CURLM_OK) {
          t->Finish(CURLE_FAILED_INIT);
          continue;
        }
        // active_ takes over the caller's reference; End releases it.
        active_.emplace(t, std::move(transfer));
      } else if (active_.count(t) != 0) {
        End(t, CURLE_ABORTED_BY_CALLBACK);
      }
    }
    if (endAll) {
      // The keys are copied first because End erases from active_, which would break the
      // iteration.
      std::vector<Transfer*> all;
      for (const auto& entry : active_) all.push_back(entry.first);
      for (Transfer* t : all) End(t, CURLE_ABORTED_BY_CALLBACK);
    }
    activeCount_.store(active_.size(), std::memory_order_relaxed);
  }

  void CollectFinished() {
    int left = 0;
    // The easy handle's CURLINFO_PRIVATE is read back as its Transfer; End ignores one that is no
    // longer in active_.
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      char* owner = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
      End(reinterpret_cast<Transfer*>(owner), code);
    }
    activeCount_.store(active_.size(), std::memory_order_relaxed);
  }

  // Transfers are collected first and ended afterwards, because End erases from active_. A
  // deadline can be noticed up to one sweep interval late. It ends as CURLE_OPERATION_TIMEDOUT,
  // which ClassifyTransfer puts down to the phase the transfer had reached.
  void EndOverdue(Clock::time_point now) {
    std::vector<Transfer*> overdue;
    for (const auto& entry : active_) {
      if (now >= entry.first->Deadline()) overdue.push_back(entry.first);
    }
    for (Transfer* t : overdue) End(t, CURLE_OPERATION_TIMEDOUT);
    activeCount_.store(active_.size(), std::memory_order_relaxed);
  }

  // The shared_ptr is moved out before the erase, so the transfer stays alive through removal and
  // Finish even if active_ held the last reference.
  void End(Transfer* t, CURLcode code) {
    auto it = active_.find(t);
    if (it == active_.end()) return;
    std::shared_ptr<Transfer> keep = std::move(it->second);
    active_.erase(it);
    t->NoteConnection();
    // With CURLOPT_QUICK_EXIT this does not wait for a lookup still in progress.
    curl_multi_remove_handle(multi_, t->easy());
    t->Finish(code);
  }

  // Mirrors every socket libcurl watches into epoll. socketp is null until curl_multi_assign
  // stores this driver for the socket, which tells a first registration (ADD) from a change (MOD).
  static int OnSocket(CURL*, curl_socket_t s, int what, void* self, void* socketp) {
    auto* loop = static_cast<Driver*>(self);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(loop->epoll_, EPOLL_CTL_DEL, s, nullptr);
      curl_multi_assign(loop->multi_, s, nullptr);
      return 0;
    }
    epoll_event ev{};
    ev.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    ev.data.fd = s;
    int op = socketp != nullptr ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(loop->epoll_, op, s, &ev) != 0) {
      // The kernel forgets a closed descriptor on its own, and a number can come back reused.
      if (errno == ENOENT) epoll_ctl(loop->epoll_, EPOLL_CTL_ADD, s, &ev);
      if (errno == EEXIST) epoll_ctl(loop->epoll_, EPOLL_CTL_MOD, s, &ev);
    }
    if (socketp == nullptr) curl_multi_assign(loop->multi_, s, loop);
    return 0;
  }

  // A value of -1 cancels the timer; any other value replaces the single due time, and 0 makes the
  // next epoll_wait return at once.
  static int OnTimer(CURLM*, long ms, void* self) {
    auto* loop = static_cast<Driver*>(self);
    loop->timerSet_ = ms >= 0;
    if (ms >= 0) loop->timerDue_ = Clock::now() + std::chrono::milliseconds(ms);
    return 0;
  }

  // Constant after construction.
  CURLM* multi_ = nullptr;
  int epoll_ = -1;
  int wake_ = -1;

  std::mutex queueMutex_;
  std::vector<std::pair<bool, std::shared_ptr<Transfer>>> queue_;  // guarded by queueMutex_
  bool wakeSent_ = false;                                          // guarded by queueMutex_

  // Loop thread only.
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;
  // Both are written by OnTimer and read by Run on the loop thread, because libcurl calls back
  // only from inside multi calls made there.
  bool timerSet_ = false;
  Clock::time_point timerDue_{};

  // Mirrors active_.size() for ActiveCount on other threads; with relaxed order it is recent, not
  // synchronised.
  std::atomic<size_t> activeCount_{0};
  // Once set, it is never cleared.
  std::atomic<bool> endAll_{false};
};

}  // namespace

TransferLoop& TransferLoop::Instance() {
  // Never destroyed: check threads may still finish their requests while the process ends.
  static TransferLoop* loop = [] {
    EnsureCurlInitialised();
    return new TransferLoop();
  }();
  return *loop;
}

class TransferLoop::Impl {
 public:
  // One driver per core, at most four: one thread's share of the work per transfer (libcurl's
  // state machine, the connect and send calls, and on loopback the peer's side of TCP too) caps
  // what one driver moves at a few thousand transfers a second.
  Impl() {
    // hardware_concurrency may return 0; the clamp turns that into one driver.
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t count = std::clamp<size_t>(cores, 1, 4);
    for (size_t i = 0; i < count; ++i) drivers_.push_back(std::make_unique<Driver>());
  }

  void Start(std::shared_ptr<Transfer> transfer) {
    // Round-robin. The index is stored on the transfer because Drop must post to the driver that
    // holds it in active_.
    const size_t which = next_.fetch_add(1, std::memory_order_relaxed) % drivers_.size();
    transfer->AssignDriver(which);
    drivers_[which]->Post(true, std::move(transfer));
  }
  void Drop(std::shared_ptr<Transfer> transfer) {
    const size_t which = transfer->AssignedDriver();
    drivers_[which]->Post(false, std::move(transfer));
  }
  void EndAll() {
    for (const auto& driver : drivers_) driver->EndAll();
  }
  size_t ActiveCount() const {
    size_t sum = 0;
    for (const auto& driver : drivers_) sum += driver->ActiveCount();
    return sum;
  }

 private:
  std::vector<std::unique_ptr<Driver>> drivers_;  // constant after construction
  std::atomic<size_t> next_{0};
};

TransferLoop::TransferLoop() : impl_(std::make_unique<Impl>()) {}

void TransferLoop::Start(std::shared_ptr<Transfer> transfer) {
  if (transfer) impl_->Start(std::move(transfer));
}

void TransferLoop::Drop(std::shared_ptr<Transfer> transfer) {
  if (transfer) impl_->Drop(std::move(transfer));
}

void TransferLoop::EndAll() { impl_->EndAll(); }

size_t TransferLoop::ActiveCount() const { return impl_->ActiveCount(); }

}  // namespace qp
