#include "engine/monitor.h"

#include "engine/check_workers.h"
#include "engine/site_check.h"

namespace qp {

Monitor::Monitor(Clock& clock, EventPump& pump, MessageBox& messages, MonitorCalls calls)
    : lists_(std::make_unique<SiteLists>()),
      settings_(std::make_unique<MonitorSettings>()),
      workers_(std::make_unique<CheckWorkers>()) {
  CheckEnvironment env{*lists_, *settings_, clock,
                       [workers = workers_.get()](uint32_t ms) {
                         return workers->SleepUnlessCancelled(ms);
                       }};
  RunLoopCalls loopCalls;
  loopCalls.saveSettings = std::move(calls.saveSettings);
  loopCalls.captionChanged = std::move(calls.captionChanged);
  loopCalls.startCheck = [this, env, factory = std::move(calls.clientFactory),
                          finished = std::move(calls.checkFinished)](int row) {
    const int32_t previous = BeginSiteCheck(*lists_, row);
    bool started = factory && workers_->Start([this, env, factory, finished, row, previous] {
      bool judged;
      ReportRow result;
      {
        // The client goes before the count drops: once no check runs, none holds a request.
        std::unique_ptr<SiteClient> client = factory();
        judged = RunSiteCheck(row, previous, *client, env, &result);
      }
      if (judged && finished) finished(row, result);
      loop_->CheckEnded();
    });
    if (!started) lists_->SetState(row, previous);
    return started;
  };
  loop_ = std::make_unique<RunLoop>(*lists_, *settings_, clock, pump, messages, loopCalls);
}

Monitor::~Monitor() { Shutdown(); }

void Monitor::Shutdown() {
  loop_->Abandon();
  workers_->Shutdown();
}

}  // namespace qp
