// Between the monitor and what keeps or tells its verdicts: a finished check as the history
// stores it and as the change notifications take it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/check_record.h"
#include "engine/site_lists.h"
#include "history/history_store.h"
#include "notify/change_watch.h"

namespace qp {

// The check of `result`/`record` that ended at `unixMs`. The address is stored as UTF-8.
StoredCheck StoredCheckOf(const ReportRow& result, const CheckRecord& record, int64_t unixMs);

// The check of row `row` that ended at `unixMs`, as the change notifications take it: the
// address as given (UTF-8), the reason label of a failure, and the verdict in words (the reason,
// with the status text when the status or the page decided; the status text of a success).
Verdict VerdictOf(int row, std::string utf8Address, const ReportRow& result,
                  const CheckRecord& record, int64_t unixMs);

// Now, in Unix milliseconds.
int64_t UnixMsNow();

}  // namespace qp
