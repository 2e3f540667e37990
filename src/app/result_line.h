// One line of headless output for a finished check, in UTF-8.
#pragma once

#include <string>

#include "app/headless_options.h"
#include "engine/check_record.h"
#include "engine/site_lists.h"

namespace qp {

// tsv: address, state, columns 1..3, then reason, detail, ms, ip and attempts, tab-separated; a
// tab, line break or backslash inside a field is written as \t, \n, \r or \\ so that every
// check stays one line.
// jsonl: {"row":…,"address":…,"state":…,"status":…,"found":…,"elapsed":…,"reason":…,
// "detail":…,"ms":…,"ip":…,"attempts":…,"timings":{"lookup":…,"connect":…,"tls":…,
// "firstByte":…,"total":…}}; a phase never reached is null.
// The reason of a failed TLS check reads "tls:expired" and so on. Ends with "\n". Bytes that
// are no valid character show as U+FFFD.
std::string ResultLine(OutputFormat format, int row, const ReportRow& result,
                       const CheckRecord& record);

}  // namespace qp
