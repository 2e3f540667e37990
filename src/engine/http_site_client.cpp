/*
 * Adapts HttpRequest to the SiteClient interface that checks use; MakeHttpSiteClient returns a
 * fresh client.
 */
#include "engine/http_site_client.h"

#include "http/http_request.h"

namespace qp {
namespace {

class HttpSiteClient final : public SiteClient {
 public:
  void Reset() override { request_.Reset(); }

  int32_t ProbeStatus(const std::string& url, int32_t timeoutSeconds) override {
    // ProbeStatus takes the address by pointer, so a local copy goes in and the caller's url stays
    // as it was.
    std::string address = url;
    return request_.ProbeStatus(&address, false, timeoutSeconds);
  }

  std::string FetchPage(const std::string& url, float timeoutSeconds) override {
    return request_.FetchPage(url, {}, nullptr, timeoutSeconds);
  }

 private:
  HttpRequest request_;
};

}  // namespace

std::unique_ptr<SiteClient> MakeHttpSiteClient() { return std::make_unique<HttpSiteClient>(); }

}  // namespace qp
