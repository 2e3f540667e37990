// What a site check needs of the HTTP client: one object per check, used on the check's thread.
// The address is the row's text as the user wrote it; the time-out is the setting's whole seconds
// in milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qp {

class SiteClient {
 public:
  virtual ~SiteClient() = default;
  // Replaces the request object by a fresh one and forgets stored cookies.
  virtual void Reset() = 0;
  // The status code of the first response to `address` (redirects not followed); 0 when none
  // came within `timeoutMs`.
  virtual int32_t ProbeStatus(std::string address, int64_t timeoutMs) = 0;
  // The page at `address` as the system's text; empty when nothing could be fetched.
  virtual std::string FetchPage(std::string address, int64_t timeoutMs) = 0;
};

using SiteClientFactory = std::function<std::unique_ptr<SiteClient>()>;

}  // namespace qp
