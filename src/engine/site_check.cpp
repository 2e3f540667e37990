#include "engine/site_check.h"

#include "text/elapsed_text.h"
#include "text/gbk_text.h"
#include "text/keyword_search.h"
#include "text/literal.h"
#include "text/status_codes.h"

namespace qp {

namespace {

// Read afresh at each use: the user may change it while checks run.
int64_t TimeoutMs(const MonitorSettings& settings) {
  return int64_t{settings.TimeoutSeconds()} * 1000;
}

// The client's operations and the pause as awaitable steps, so the check below reads as the rule.
Task<int32_t> Probe(SiteClient& client, std::string address, int64_t timeoutMs,
                    const ResumeCheck& resume) {
  co_await Completion(resume, [&](std::function<void()> ready) {
    client.StartProbe(std::move(address), timeoutMs, std::move(ready));
  });
  co_return client.ProbeResult();
}

Task<std::string> Fetch(SiteClient& client, std::string address, int64_t timeoutMs,
                        const ResumeCheck& resume) {
  co_await Completion(resume, [&](std::function<void()> ready) {
    client.StartFetch(std::move(address), timeoutMs, std::move(ready));
  });
  co_return client.FetchResult();
}

// True when the pause ran its full length; false when it was cut short.
Task<bool> Pause(const CheckEnvironment& env, uint32_t ms) {
  bool completed = false;
  co_await Completion(env.resume, [&](std::function<void()> ready) {
    env.pause(ms, [&completed, ready = std::move(ready)](bool c) {
      completed = c;
      ready();
    });
  });
  co_return completed;
}

// The reason a request that brought no usable answer gives. A client that cannot tell why got
// nothing within the time-out.
CheckReason TransportReason(const RequestFacts& facts) {
  return facts.reason == CheckReason::kOk ? CheckReason::kTimeout : facts.reason;
}

}  // namespace

int32_t BeginSiteCheck(SiteLists& lists, int row) {
  int32_t previous = lists.State(row);
  lists.SetState(row, kStateChecking);
  return previous;
}

int WorstCheckSeconds(int timeoutSeconds, bool content) {
  const int probes = static_cast<int>(kStatusProbes);
  const int waits = probes * (probes + 1) / 2;  // 1 + 2 + ... + probes seconds
  return probes * timeoutSeconds + waits + (content ? timeoutSeconds : 0);
}

Task<bool> RunSiteCheck(int row, int32_t previousState, SiteClient& client,
                        const CheckEnvironment& env, ReportRow* result, CheckRecord* record) {
  SiteLists& lists = env.lists;
  const MonitorSettings& settings = env.settings;
  const uint32_t start = env.clock.NowMs();

  lists.SetText(row, kColStatus, QP_T("正在访问.."));
  lists.Select(row);
  lists.ScrollTo(ListId::kAll, row);
  bool ok = true;
  int32_t status = 0;
  int32_t position = 0;
  bool searched = false;
  // The facts of the last request: it decides the verdict, whichever condition it served.
  RequestFacts facts;
  int32_t attempts = 0;
  CheckReason reason = CheckReason::kOk;

  if (settings.Checked(CheckSetting::kByStatus)) {
    for (uint32_t attempt = 1; attempt <= kStatusProbes; ++attempt) {
      client.Reset();
      status = co_await Probe(client, lists.Text(ListId::kAll, row, kColAddress),
                              TimeoutMs(settings), env.resume);
      facts = client.Facts();
      attempts = static_cast<int32_t>(attempt);
      if (status != 100 && status != 0) break;
      // No answer (or only "100 Continue"): wait longer after each attempt, the last included.
      // A wait cut short means the program is ending: a verdict from fewer attempts than
      // the rule asks for would be no verdict at all. (Awaited into a variable: GCC 12 gets a
      // co_await inside an if condition wrong.)
      const bool waited = co_await Pause(env, attempt * 1000);
      if (!waited) co_return false;
    }
    ok = MatchStatusCode(DecimalText(status), settings.Text(TextSetting::kStatusCodes));
    if (settings.Checked(CheckSetting::kInvertStatus)) ok = !ok;
    if (!ok) reason = status == 0 || status == 100 ? TransportReason(facts) : CheckReason::kStatus;
  }

  if (ok && settings.Checked(CheckSetting::kByContent)) {
    std::string page = co_await Fetch(client, lists.Text(ListId::kAll, row, kColAddress),
                                      TimeoutMs(settings), env.resume);
    if (!SearchKeywords(page, settings.Text(TextSetting::kContent), &position)) position = -1;
    facts = client.Facts();
    searched = true;
    ok = position != -1;
    if (settings.Checked(CheckSetting::kInvertContent)) ok = !ok;
    if (!ok) {
      // An empty page that never came is the transport's failure, not the phrase's; a page cut
      // at a cap may have lost the phrase past the cut.
      if (page.empty() && facts.reason != CheckReason::kOk) {
        reason = facts.reason;
      } else {
        reason = facts.capped ? CheckReason::kTooLarge : CheckReason::kPhrase;
      }
    }
  }

  const int32_t state = ok ? kStateNormal : kStateAbnormal;
  // The condition boxes are read again here: the user may have changed them meanwhile.
  std::string statusText =
      settings.Checked(CheckSetting::kByStatus) ? DescribeStatus(status) : QP_T("无查询");
  // A content search that did not run (the status condition failed first, or the box was
  // switched on meanwhile) found nothing and looked for nothing: "无查询", not a position.
  std::string foundText = QP_T("无查询");
  if (settings.Checked(CheckSetting::kByContent) && searched) {
    foundText = position == -1 ? QP_T("找不到") : DecimalText(position);
  }
  const uint32_t now = env.clock.NowMs();
  std::string elapsedText = FormatElapsed(static_cast<int64_t>(ElapsedMs(start, now)));
  CheckRecord kept;
  kept.reason = ok ? CheckReason::kOk : reason;
  kept.tls = kept.reason == CheckReason::kTls ? facts.tls : TlsCause::kNone;
  kept.detail = ok ? std::string() : std::move(facts.detail);
  kept.timings = facts.timings;
  kept.ip = std::move(facts.ip);
  kept.attempts = attempts;
  kept.status = status;
  kept.checkMs = static_cast<int32_t>(ElapsedMs(start, now));
  // A site that stays normal leaves the abnormal list alone (no search).
  const bool updateAbnormal = !(state == previousState && ok);
  ReportRow written = lists.FinishRow(row, state, statusText, foundText, elapsedText,
                                      static_cast<int32_t>(now), updateAbnormal, &kept);
  if (result) *result = std::move(written);
  if (record) *record = std::move(kept);
  co_return true;
}

}  // namespace qp
