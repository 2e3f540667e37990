// One JSON POST, waited for: how the notifications reach a webhook. Blocking on purpose: it runs
// on a channel's own thread, bounded by its time limit, far from the checks.
#pragma once

#include <atomic>
#include <string>

namespace qp {

struct PostOutcome {
  long status = 0;      // the HTTP status; 0 when no answer came
  std::string body;     // the start of the answer (at most 64 KiB)
  std::string error;    // libcurl's words when no answer came
};

// POSTs `json` (Content-Type: application/json; charset=utf-8) to `url` (http or https only),
// giving up after `timeoutMs` in all, or as soon as `*cancel` turns true (checked several times
// a second; may be null). Redirects are not followed.
PostOutcome PostJson(const std::string& url, const std::string& json, long timeoutMs,
                     const std::atomic<bool>* cancel);

}  // namespace qp
