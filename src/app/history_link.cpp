#include "app/history_link.h"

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
  check.reason = check.ok ? std::string() : ReasonLabel(record);
  check.ms = record.timings.totalMs;
  check.attempts = record.attempts;
  return check;
}

std::string VerdictWords(const ReportRow& result, const CheckRecord& record) {
  const std::string& status = result.texts[kColStatus];
  if (result.state == kStateNormal) return status;
  std::string words = ReasonText(record.reason, record.tls);
  if ((record.reason == CheckReason::kStatus || record.reason == CheckReason::kPhrase) &&
      !status.empty()) {
    words += QP_T("：");
    words += status;
  }
  return words;
}

int64_t UnixMsNow() { return WallClockMs(); }

}  // namespace qp
