// The monitoring run loop: what the start button does.
//
// A run turns the site list text into rows of the all-sites list, then passes over the rows
// again and again, starting a check for every row whose refresh interval has passed, never more
// at once than the thread budget, until a stop is requested; then it waits for the running
// checks to end. It runs on the UI thread inside the click and keeps the window alive through
// the event pump: the stop click itself is handled from inside the loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor_settings.h"
#include "engine/site_lists.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/message_box.h"

namespace qp {

// The addresses a site list text holds, in order: CR LF pairs and "|" separate them, blanks
// (half- and full-width) are trimmed, and empty entries are skipped. One row is made for each.
std::vector<std::string> SiteAddresses(std::string_view siteListText);

// What the loop knows of the rest of the program.
struct RunLoopCalls {
  // Starts the check of a row, which ends by calling RunLoop::CheckEnded. Returns false when
  // the check could not be started; the loop then takes the row back.
  std::function<bool(int row)> startCheck;
  // Saves the main window's settings, as on closing.
  std::function<void()> saveSettings;
  // Told every new caption of the start button.
  std::function<void(const std::string& caption)> captionChanged;
};

class RunLoop {
 public:
  // All references must outlive the loop.
  RunLoop(SiteLists& lists, MonitorSettings& settings, Clock& clock, EventPump& pump,
          MessageBox& messages, RunLoopCalls calls);
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // UI thread: the start button. With the caption "开始监控" it runs a whole run and returns
  // when it has ended; otherwise it requests a stop and returns at once.
  void Click();

  // UI thread, at the end of the program: like a stop, but the run ends without its closing
  // message. The caller makes the running checks end (Monitor::Shutdown).
  void Abandon();

  // Any thread: a check has ended; lowers the running count and wakes the loop.
  void CheckEnded();

  std::string Caption() const;  // UI thread
  int32_t RunningCount() const { return running_.load(); }
  bool StopRequested() const { return stop_.load(); }

 private:
  struct PassResult {
    int started = 0;
    bool startFailed = false;
    double nextDueMs = -1;  // time until the earliest idle row falls due; -1 when none
    uint32_t endedAtStart = 0;  // checks ended before the pass began
  };

  void Run();
  PassResult Pass();
  void BudgetWait();
  void IdleWait(const PassResult& pass);
  // Waits up to `ms`, handling events; returns early when a check ends or the pump is woken
  // otherwise (a stop, a settings change).
  void WaitForCountChange(uint32_t ms);
  void SetCaption(const std::string& caption);
  int32_t Budget() const;

  SiteLists& lists_;
  MonitorSettings& settings_;
  Clock& clock_;
  EventPump& pump_;
  MessageBox& messages_;
  const RunLoopCalls calls_;

  std::string caption_;                 // UI thread only
  std::atomic<bool> stop_{false};       // written on the UI thread; atomic for the headless signal path
  std::atomic<int32_t> running_{0};
  std::atomic<uint32_t> ended_{0};  // checks ended so far, for the idle wait
  bool abandoned_ = false;  // UI thread only
  std::atomic<bool> settingsChanged_{false};  // since the last pass began
};

}  // namespace qp
