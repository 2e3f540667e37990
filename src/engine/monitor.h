// One monitor: the site lists, the settings, the run loop and the scheduler that runs the checks.
// The window and the headless mode each make one and drive it through the run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/check_record.h"
#include "engine/monitor_settings.h"
#include "engine/pass_meter.h"
#include "engine/run_loop.h"
#include "engine/site_client.h"
#include "engine/site_lists.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/message_box.h"

namespace qp {

class CheckScheduler;
struct CheckEnvironment;

struct MonitorCalls {
  // Saves the window's settings, as on closing (may be empty).
  std::function<void()> saveSettings;
  // Told every new caption of the start button (may be empty).
  std::function<void(const std::string& caption)> captionChanged;
  // Told after every check has written its row, on a check thread (may be empty); not
  // told of a check that gave up at the end of the program.
  // `result` is the row as that check wrote it (the row itself may be checked again already),
  // `record` why, with what its deciding request measured.
  std::function<void(int row, const ReportRow& result, const CheckRecord& record)> checkFinished;
  // Makes the HTTP client of one check (MakeHttpSiteClient for the real one over libcurl).
  SiteClientFactory clientFactory;
};

class Monitor {
 public:
  // The clock, pump and message box must outlive the monitor.
  Monitor(Clock& clock, EventPump& pump, MessageBox& messages, MonitorCalls calls);
  // Shuts down (see Shutdown) before anything is freed.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  SiteLists& Lists() { return *lists_; }
  MonitorSettings& Settings() { return *settings_; }
  RunLoop& Loop() { return *loop_; }
  // The current run's passes over the list, counted from every reported check, in the
  // milliseconds of SteadyClockMs.
  const PassMeter& Passes() const { return passes_; }

  // UI thread, at the end of the program, also while a run is under way: asks running checks to
  // give up at their next step (waits between attempts end at once; a request under way ends
  // within its time-out), stops the run loop, and returns when no check is left and the check
  // threads have ended. After it nothing touches the lists from another thread.
  void Shutdown();

 private:
  std::unique_ptr<SiteLists> lists_;
  std::unique_ptr<MonitorSettings> settings_;
  std::unique_ptr<CheckScheduler> scheduler_;
  std::unique_ptr<CheckEnvironment> env_;  // what every check reads; outlives them all
  std::unique_ptr<RunLoop> loop_;
  PassMeter passes_;
};

}  // namespace qp
