// What a site check needs of the HTTP client: one object per check, used by one check at a time
// (the check may move between threads, never run on two at once). The address is the row's text
// as the user wrote it; the time-out is the setting's whole seconds in milliseconds.
//
// A probe and a fetch run without holding the caller's thread: Start… begins the request and
// returns, and `ready` is called exactly once when its result can be read, from any thread (the
// transfer loop's, for the real client) and possibly before Start… returns. The caller reads the
// result after `ready`, on its own thread, and starts nothing else on the client meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/check_record.h"

namespace qp {

class SiteClient {
 public:
  virtual ~SiteClient() = default;
  // Replaces the request object by a fresh one and forgets stored cookies.
  virtual void Reset() = 0;
  // Probes `address`; ProbeResult is then the status code of the first response (redirects not
  // followed), 0 when none came within `timeoutMs`.
  virtual void StartProbe(std::string address, int64_t timeoutMs,
                          std::function<void()> ready) = 0;
  virtual int32_t ProbeResult() = 0;
  // Fetches the page at `address`; FetchResult is then the page as the system's text, empty when
  // nothing could be fetched.
  virtual void StartFetch(std::string address, int64_t timeoutMs,
                          std::function<void()> ready) = 0;
  virtual std::string FetchResult() = 0;
  // After ProbeResult or FetchResult: why the last request ended as it did, its timings and the
  // address it reached. A client that cannot tell says an answer came.
  virtual RequestFacts Facts() { return {}; }
};

using SiteClientFactory = std::function<std::unique_ptr<SiteClient>()>;

}  // namespace qp
