#include "app/history_link.h"

#include <chrono>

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

int64_t UnixMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qp
