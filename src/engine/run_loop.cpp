#include "engine/run_loop.h"

#include <algorithm>
#include <cmath>

#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {
namespace {

constexpr uint32_t kBudgetWaitMs = 100;
// An idle loop still looks again now and then, so that nothing a wake could miss (a clock
// step, a listener that was not told) can leave it asleep for long.
constexpr uint32_t kLongestIdleWaitMs = 10000;

const std::string& ProgramTitle() { return QP_T("Qilvan·Pelorin"); }

}  // namespace

std::vector<std::string> SiteAddresses(std::string_view siteListText) {
  // Line by line, then at the bars of each line. This gives the pieces of the list with its
  // CR LF pairs turned into bars, except where a line ends in a lone lead byte (a line cut in the
  // middle of a character): a CR is never the second byte of a character, so the line break
  // still ends the line there, where a bar in its place would be taken for that second byte and
  // glue the next site onto this one. The empty pieces that differ between the two readings are
  // dropped either way.
  std::vector<std::string> addresses;
  while (true) {
    const size_t lineEnd = siteListText.find("\r\n");
    for (std::string_view piece : SplitList(siteListText.substr(0, lineEnd))) {
      std::string_view address = TrimSpaces(piece);
      if (!address.empty()) addresses.emplace_back(address);
    }
    if (lineEnd == std::string_view::npos) break;
    siteListText.remove_prefix(lineEnd + 2);
  }
  return addresses;
}

RunLoop::RunLoop(SiteLists& lists, MonitorSettings& settings, Clock& clock, EventPump& pump,
                 MessageBox& messages, RunLoopCalls calls)
    : lists_(lists),
      settings_(settings),
      clock_(clock),
      pump_(pump),
      messages_(messages),
      calls_(std::move(calls)),
      caption_(QP_T("开始监控")) {}

std::string RunLoop::Caption() const { return caption_; }

void RunLoop::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (calls_.captionChanged) calls_.captionChanged(caption_);
}

void RunLoop::Click() {
  if (caption_ == QP_T("开始监控")) {
    Run();
    return;
  }
  stop_ = true;
  SetCaption(QP_T("停止中.."));
  pump_.Wake();
}

void RunLoop::Abandon() {
  abandoned_ = true;
  stop_ = true;
  pump_.Wake();
}

void RunLoop::CheckEnded() {
  ended_.fetch_add(1);
  running_.fetch_sub(1);
  pump_.Wake();
}

int32_t RunLoop::Budget() const {
  // A budget below 1 would leave the loop waiting for a slot that can never free; one check
  // at a time keeps the run going and stoppable.
  return std::max<int32_t>(1, settings_.ThreadBudget());
}

void RunLoop::Run() {
  const std::vector<std::string> addresses = SiteAddresses(settings_.Text(TextSetting::kSiteList));
  // A list of only blanks and separators is as empty as no list: nothing to monitor.
  if (addresses.empty()) {
    messages_.Show(QP_T("请先输入要监控的网站地址列表！"), ProgramTitle());
    return;
  }

  if (abandoned_) return;
  if (calls_.saveSettings) calls_.saveSettings();
  stop_ = false;
  SetCaption(QP_T("停止监控"));
  lists_.RemoveAllRows(ListId::kAll);
  lists_.RemoveAllRows(ListId::kAbnormal);
  for (const std::string& address : addresses) lists_.AppendRow(address);
  lists_.SetTitle(ListId::kAll, AllSitesTitle(lists_.RowCount(ListId::kAll)));
  lists_.SetTitle(ListId::kAbnormal, QP_T("不正常网站"));

  settings_.SetChangeListener([this] {
    settingsChanged_ = true;
    pump_.Wake();
  });
  while (!stop_) {
    PassResult pass = Pass();
    if (!stop_ && pass.started == 0) IdleWait(pass);
  }
  settings_.SetChangeListener(nullptr);

  // A click during this wait shows "停止中.." again until the wait ends.
  SetCaption(QP_T("等待线程退出.."));
  while (running_.load() != 0) WaitForCountChange(kBudgetWaitMs);
  SetCaption(QP_T("开始监控"));
  if (!abandoned_) messages_.Show(QP_T("监控停止！"), ProgramTitle());
}

RunLoop::PassResult RunLoop::Pass() {
  PassResult result;
  settingsChanged_ = false;
  result.endedAtStart = ended_.load();
  const int n = lists_.RowCount(ListId::kAll);
  for (int r = 0; r < n && !stop_; ++r) {
    pump_.ProcessPending();
    // The row before the clock: a check ending in between then stamps no time later than `now`,
    // which the wrapping difference below would read as almost 50 days ago.
    const SiteLists::Schedule row = lists_.ScheduleOf(r);
    const uint32_t now = clock_.NowMs();
    const double intervalMs = static_cast<double>(settings_.IntervalSeconds()) * 1000.0;
    // The counter wraps after 49.7 days: the wrapping difference keeps the rule working.
    const double elapsed = ElapsedMs(static_cast<uint32_t>(row.value), now);
    if (row.state == kStateChecking) continue;
    // A row never checked is due in the first pass, whatever the counter reads.
    const bool fresh = row.state == kStateNew && row.value == 0;
    const double left = intervalMs - elapsed;
    if (!fresh && left > 0.0000001) {
      if (result.nextDueMs < 0 || left < result.nextDueMs) result.nextDueMs = left;
      continue;
    }

    lists_.SetValue(r, static_cast<int32_t>(clock_.NowMs()));
    const int32_t running = running_.fetch_add(1) + 1;
    if (running >= Budget()) {
      lists_.ScrollTo(ListId::kAll, r);
      lists_.Select(r);
    }
    if (!calls_.startCheck || !calls_.startCheck(r)) {
      // Give the slot back and make the row due again, as if it had never been stamped.
      running_.fetch_sub(1);
      lists_.SetValue(r, row.value);
      result.startFailed = true;
      continue;
    }
    ++result.started;
    BudgetWait();
  }
  return result;
}

void RunLoop::BudgetWait() {
  // The stop flag is not looked at here: a stop takes effect once a slot is free.
  while (Budget() <= running_.load()) WaitForCountChange(kBudgetWaitMs);
}

void RunLoop::IdleWait(const PassResult& pass) {
  if (pass.startFailed) {
    // Threads could not be started; try again shortly rather than at once.
    PumpingWait(pump_, kBudgetWaitMs);
    return;
  }
  // Nothing was due: sleep until the earliest row falls due instead of passing again at once.
  // A check that ends meanwhile makes its row due one interval later, which may come first;
  // it needs no pass of its own. A stop or a settings change ends the wait at once.
  const uint32_t start = clock_.NowMs();
  double dueMs = pass.nextDueMs >= 0 ? pass.nextDueMs : kLongestIdleWaitMs;
  // Counted from the start of the pass: a check that ended after the pass went by its row
  // has not been seen by it either.
  uint32_t seen = pass.endedAtStart;
  for (;;) {
    const uint32_t ended = ended_.load();
    if (ended != seen) {
      seen = ended;
      const double intervalMs = static_cast<double>(settings_.IntervalSeconds()) * 1000.0;
      dueMs = std::min(dueMs, ElapsedMs(start, clock_.NowMs()) + intervalMs);
    }
    const double waited = ElapsedMs(start, clock_.NowMs());
    if (stop_ || settingsChanged_ || waited >= dueMs || waited >= kLongestIdleWaitMs) return;
    const double left = std::min<double>(dueMs, kLongestIdleWaitMs) - waited;
    pump_.WaitForWake(static_cast<uint32_t>(std::ceil(left)));
    pump_.ProcessPending();
  }
}

void RunLoop::WaitForCountChange(uint32_t ms) {
  // Every ended check wakes the pump, so a freed slot is taken at once rather than at the next
  // 100 ms step; a stop or a settings change (a raised budget) wakes it too.
  pump_.WaitForWake(ms);
  pump_.ProcessPending();
}

}  // namespace qp
