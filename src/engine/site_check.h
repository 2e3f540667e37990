// The check of one site: probes its status, fetches its page when the content condition asks
// for it, and writes the verdict into both lists.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/check_record.h"
#include "engine/check_task.h"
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
  // The pause between probe attempts: calls `done` once after `ms`, any thread, with false when
  // the check should give up (the program is ending). The real one is CheckScheduler::Pause.
  std::function<void(uint32_t ms, std::function<void(bool completed)> done)> pause;
  // Gets the check going again after a wait that ended on another thread (CheckScheduler's).
  ResumeCheck resume;
};

// Status probes a check makes before it takes "no answer" for a verdict; after the n-th of them
// without an answer it waits n seconds.
inline constexpr uint32_t kStatusProbes = 4;

// The longest one check can take with `timeoutSeconds` per request: every probe timing out and
// every wait after one (1 + 2 + 3 + 4 s), plus one page fetch when the content condition is on.
int WorstCheckSeconds(int timeoutSeconds, bool content);

// On the starting thread, before the check itself runs: marks the row as being checked,
// so that no later pass can start it again, and returns the state it had.
int32_t BeginSiteCheck(SiteLists& lists, int row);

// The rest of the check of `row` with `client`, given the state the row had before
// BeginSiteCheck; a coroutine that suspends while it waits for the client and for its pauses.
// Writes the row and the abnormal list and yields true; yields false, writing no verdict, when
// the check gave up because the program is ending. Either way the caller then lowers the
// running count. `client`, `env`, `*result` (may be null: the row as the check wrote it) and
// `*record` (may be null: why, with the deciding request's facts) must outlive the task.
Task<bool> RunSiteCheck(int row, int32_t previousState, SiteClient& client,
                        const CheckEnvironment& env, ReportRow* result = nullptr,
                        CheckRecord* record = nullptr);

}  // namespace qp
