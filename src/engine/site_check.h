// The check of one site: probes its status, fetches its page when the content condition asks
// for it, and writes the verdict into both lists.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/monitor_settings.h"
#include "engine/site_client.h"
#include "engine/site_lists.h"
#include "platform/clock.h"

namespace qp {

// What a check needs besides its row and its client. All references outlive the check.
struct CheckEnvironment {
  SiteLists& lists;
  const MonitorSettings& settings;
  Clock& clock;
  // Waits between probe attempts; returns false when the check should give up (the program
  // is ending). The real one is CheckWorkers::SleepUnlessCancelled.
  std::function<bool(uint32_t ms)> sleep;
};

// On the starting thread, before the check's own thread runs: marks the row as being checked,
// so that no later pass can start it again, and returns the state it had.
int32_t BeginSiteCheck(SiteLists& lists, int row);

// On the check's thread: the rest of the check of `row` with `client`, given the state the row
// had before BeginSiteCheck. Writes the row and the abnormal list and returns true; returns
// false, writing no verdict, when the check gave up because the program is ending. Either way
// the caller then lowers the running count.
// `result` (may be null) receives the row as the check wrote it.
bool RunSiteCheck(int row, int32_t previousState, SiteClient& client, const CheckEnvironment& env,
                  ReportRow* result = nullptr);

}  // namespace qp
