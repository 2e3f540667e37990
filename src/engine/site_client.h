// What a site check needs of the HTTP client: one object per check, used on the check's thread.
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
  // The status code of the first response (redirects not followed); 0 when none came.
  virtual int32_t ProbeStatus(const std::string& url, int32_t timeoutSeconds) = 0;
  // The page as the system's text; empty when nothing could be fetched.
  virtual std::string FetchPage(const std::string& url, float timeoutSeconds) = 0;
};

using SiteClientFactory = std::function<std::unique_ptr<SiteClient>()>;

}  // namespace qp
