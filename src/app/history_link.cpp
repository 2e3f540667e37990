/*
 * Turns one finished check, a ReportRow with its CheckRecord, into the two shapes kept outside the
 * monitor: a StoredCheck for the history file and a Verdict for the change notifications. Both
 * count a check as ok only when its state is kStateNormal, and give a reason label only to a
 * failure.
 */
#include "app/history_link.h"

#include <utility>

#include "platform/clock.h"
#include "text/literal.h"
#include "text/text_codec.h"

namespace qp {

StoredCheck StoredCheckOf(const ReportRow& result, const CheckRecord& record, int64_t unixMs) {
  StoredCheck check;
  check.address = TextToUtf8ForDisplay(result.texts[kColAddress]);
  check.time = unixMs;
  check.ok = result.state == kStateNormal;
  check.status = record.status;
  // A success keeps an empty reason, so only failures carry a label.
  check.reason = check.ok ? std::string() : ReasonLabel(record);
  check.ms = record.timings.totalMs;
  check.attempts = record.attempts;
  return check;
}

Verdict VerdictOf(int row, std::string utf8Address, const ReportRow& result,
                  const CheckRecord& record, int64_t unixMs) {
  Verdict verdict;
  verdict.row = row;
  verdict.address = std::move(utf8Address);
  verdict.ok = result.state == kStateNormal;
  verdict.timeMs = unixMs;
  const std::string& status = result.texts[kColStatus];
  if (verdict.ok) {
    verdict.words = TextToUtf8ForDisplay(status);
    return verdict;
  }
  verdict.reason = ReasonLabel(record);
  std::string words = ReasonText(record.reason, record.tls);
  // The status text is added after a full-width colon only when the status code or the page phrase
  // decided the failure and there is status text to add.
  if ((record.reason == CheckReason::kStatus || record.reason == CheckReason::kPhrase) &&
      !status.empty()) {
    words += QP_T("：");
    words += status;
  }
  verdict.words = TextToUtf8ForDisplay(words);
  return verdict;
}

int64_t UnixMsNow() { return WallClockMs(); }

}  // namespace qp
