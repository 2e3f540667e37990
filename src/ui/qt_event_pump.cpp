#include "ui/qt_event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace qp {
namespace {

constexpr auto kProcessGap = std::chrono::milliseconds(5);

// Runs `loop` for `ms`; QEventLoop::exec returns at once when the application is quitting,
// which ends the wait early as it should.
void RunFor(QEventLoop& loop, uint32_t ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(static_cast<int>(ms));
  loop.exec();
}

}  // namespace

QtEventPump::QtEventPump() : receiver_(std::make_unique<QObject>()) {}

QtEventPump::~QtEventPump() = default;

void QtEventPump::ProcessPending() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastProcessed_ < kProcessGap) return;
  lastProcessed_ = now;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventPump::WaitForWake(uint32_t ms) {
  QEventLoop loop;
  QEventLoop* outer = waiting_;
  waiting_ = &loop;
  // Set before the flag is looked at: a wake from now on either is seen here or quits `loop`.
  if (!woken_.exchange(false)) RunFor(loop, ms);
  waiting_ = outer;
  woken_ = false;
  lastProcessed_ = std::chrono::steady_clock::now();
}

void QtEventPump::Wake() {
  woken_ = true;
  QMetaObject::invokeMethod(receiver_.get(), [this] { QuitWaiting(); }, Qt::QueuedConnection);
}

void QtEventPump::QuitWaiting() {
  if (waiting_ && woken_.load()) waiting_->quit();
}

void QtEventPump::SleepFor(uint32_t ms) {
  QEventLoop loop;
  RunFor(loop, ms);
  lastProcessed_ = std::chrono::steady_clock::now();
}

}  // namespace qp
