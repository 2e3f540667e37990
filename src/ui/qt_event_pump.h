// The event pump of the window: the run loop keeps the window alive through it.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/event_pump.h"

class QEventLoop;

namespace qp {

// Create and use on the UI thread; only Wake() may be called from other threads.
class QtEventPump final : public EventPump {
 public:
  QtEventPump();
  ~QtEventPump() override;

  // The loop calls this once per row: with tens of thousands of rows a full pass of Qt's event
  // processing each time would cost more than the rows themselves, so calls closer together
  // than a few milliseconds return at once.
  void ProcessPending() override;
  void WaitForWake(uint32_t ms) override;
  void Wake() override;
  void SleepFor(uint32_t ms) override;

 private:
  void QuitWaiting();

  // Lives on the UI thread; a queued call to it carries a wake from another thread. Deleting it
  // drops wakes still queued, so none can reach a destroyed pump.
  std::unique_ptr<QObject> receiver_;
  std::atomic<bool> woken_{false};
  QEventLoop* waiting_ = nullptr;  // UI thread only: the innermost WaitForWake's loop
  std::chrono::steady_clock::time_point lastProcessed_{};
};

}  // namespace qp
