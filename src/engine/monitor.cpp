#include "engine/monitor.h"

#include "engine/check_scheduler.h"
#include "engine/site_check.h"
#include "text/literal.h"

namespace qp {
namespace {

// One check from its client's birth to the running count's drop.
Task<void> CheckRow(int row, int32_t previous, SiteClientFactory factory,
                    std::function<void(int, const ReportRow&, const CheckRecord&)> finished,
                    const CheckEnvironment* env, RunLoop* loop) {
  bool judged;
  ReportRow result;
  CheckRecord record;
  {
    // The client goes before the count drops: once no check runs, none holds a request.
    std::unique_ptr<SiteClient> client = factory();
    judged = co_await RunSiteCheck(row, previous, *client, *env, &result, &record);
  }
  if (judged && finished) finished(row, result, record);
  loop->CheckEnded();
}

}  // namespace

Monitor::Monitor(Clock& clock, EventPump& pump, MessageBox& messages, MonitorCalls calls)
    : lists_(std::make_unique<SiteLists>()),
      settings_(std::make_unique<MonitorSettings>()),
      scheduler_(std::make_unique<CheckScheduler>()) {
  env_ = std::make_unique<CheckEnvironment>(CheckEnvironment{
      *lists_, *settings_, clock,
      [scheduler = scheduler_.get()](uint32_t ms, std::function<void(bool)> done) {
        scheduler->Pause(ms, std::move(done));
      },
      scheduler_->Resumer()});
  RunLoopCalls loopCalls;
  loopCalls.saveSettings = std::move(calls.saveSettings);
  // A run begins when the button becomes the stop button; its rows are made by the same rule
  // from the same list right after.
  loopCalls.captionChanged = [this, told = std::move(calls.captionChanged)](
                                 const std::string& caption) {
    if (caption == QP_T("停止监控")) {
      passes_.Start(static_cast<int>(SiteAddresses(settings_->Text(TextSetting::kSiteList)).size()),
                    SteadyClockMs());
    }
    if (told) told(caption);
  };
  auto finished = [this, told = std::move(calls.checkFinished)](
                      int row, const ReportRow& result, const CheckRecord& record) {
    passes_.Finished(row, result.state == kStateAbnormal, SteadyClockMs());
    if (told) told(row, result, record);
  };
  loopCalls.startCheck = [this, factory = std::move(calls.clientFactory),
                          finished = std::move(finished)](int row) {
    const int32_t previous = BeginSiteCheck(*lists_, row);
    bool started = factory && scheduler_->Start(CheckRow(row, previous, factory, finished,
                                                         env_.get(), loop_.get()));
    if (!started) lists_->SetState(row, previous);
    return started;
  };
  loop_ = std::make_unique<RunLoop>(*lists_, *settings_, clock, pump, messages, loopCalls);
}

Monitor::~Monitor() { Shutdown(); }

void Monitor::Shutdown() {
  loop_->Abandon();
  scheduler_->Shutdown();
}

}  // namespace qp
