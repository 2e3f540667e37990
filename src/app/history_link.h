// Between the monitor and its history: a finished check as the history stores it, and the
// history's own settings.
#pragma once

#include <cstdint>
#include <string>

#include "engine/check_record.h"
#include "engine/site_lists.h"
#include "history/history_store.h"

namespace qp {

// The check of `result`/`record` that ended at `unixMs`. The address is stored as UTF-8.
StoredCheck StoredCheckOf(const ReportRow& result, const CheckRecord& record, int64_t unixMs);

// A check's verdict in words for a notification, as the system's text: the reason of a failure
// (with the status text when the status or the page decided), the status text of a success.
std::string VerdictWords(const ReportRow& result, const CheckRecord& record);

// Now, in Unix milliseconds.
int64_t UnixMsNow();

}  // namespace qp
