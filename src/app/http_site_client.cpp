#include "app/http_site_client.h"

#include <algorithm>
#include <climits>

#include "http/http_request.h"

namespace qp {
namespace {

class HttpSiteClient final : public SiteClient {
 public:
  void Reset() override { request_.Reset(); }

  void StartProbe(std::string address, int64_t timeoutMs, std::function<void()> ready) override {
    // Whole seconds, as the probe's wait takes them; 32 bits hold every time-out a box can.
    const int64_t seconds = timeoutMs / 1000;
    request_.StartProbeStatus(
        &address, static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX)),
        std::move(ready));
  }
  // The result is read on the check's thread, so the transfer loop only ever tells.
  int32_t ProbeResult() override { return request_.Status(); }

  void StartFetch(std::string address, int64_t timeoutMs, std::function<void()> ready) override {
    request_.StartPageWithin(address, timeoutMs, std::move(ready));
  }
  // The decoding of the page happens here, on the check's thread.
  std::string FetchResult() override { return request_.PageWithinResult(); }

 private:
  HttpRequest request_;
};

}  // namespace

std::unique_ptr<SiteClient> MakeHttpSiteClient() { return std::make_unique<HttpSiteClient>(); }

}  // namespace qp
