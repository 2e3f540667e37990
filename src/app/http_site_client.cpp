#include "app/http_site_client.h"

#include <algorithm>
#include <climits>

#include "http/http_request.h"

namespace qp {
namespace {

class HttpSiteClient final : public SiteClient {
 public:
  void Reset() override { request_.Reset(); }

  int32_t ProbeStatus(std::string address, int64_t timeoutMs) override {
    // Whole seconds, as the probe's wait takes them; 32 bits hold every time-out a box can.
    const int64_t seconds = timeoutMs / 1000;
    return request_.ProbeStatus(&address, false,
                                static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN,
                                                                         INT32_MAX)));
  }

  std::string FetchPage(std::string address, int64_t timeoutMs) override {
    return request_.FetchPageWithin(address, timeoutMs);
  }

 private:
  HttpRequest request_;
};

}  // namespace

std::unique_ptr<SiteClient> MakeHttpSiteClient() { return std::make_unique<HttpSiteClient>(); }

}  // namespace qp
