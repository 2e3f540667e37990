/*
 * Fits the HTTP request object to the SiteClient interface the monitor checks through. Each client
 * owns one HttpRequest. StartProbe or StartFetch begins a transfer and passes on the ready
 * callback, and the matching result method reads that transfer afterwards. Facts turns the
 * transfer's failure and certificate fault into the check's own reason and TLS cause. It also
 * copies the timings, the peer address and the cap flag.
 */
#include "app/http_site_client.h"

#include <algorithm>
#include <climits>

#include "http/http_request.h"

namespace qp {
namespace {

// Every enumerator has a case. The return after the switch maps a value outside the enum to a
// protocol failure.
CheckReason ReasonOf(TransferFailure failure) {
  switch (failure) {
    case TransferFailure::kNone: return CheckReason::kOk;
    case TransferFailure::kAddress: return CheckReason::kAddress;
    case TransferFailure::kLookup: return CheckReason::kDns;
    case TransferFailure::kRefused: return CheckReason::kRefused;
    case TransferFailure::kConnectTimeout: return CheckReason::kConnectTimeout;
    case TransferFailure::kTls: return CheckReason::kTls;
    case TransferFailure::kReset: return CheckReason::kReset;
    case TransferFailure::kTimeout: return CheckReason::kTimeout;
    case TransferFailure::kProtocol: return CheckReason::kProtocol;
    case TransferFailure::kTooLarge: return CheckReason::kTooLarge;
  }
  return CheckReason::kProtocol;
}

// A value outside the enum falls back to a handshake fault.
TlsCause CauseOf(CertificateFault fault) {
  switch (fault) {
    case CertificateFault::kNone: return TlsCause::kNone;
    case CertificateFault::kExpired: return TlsCause::kExpired;
    case CertificateFault::kNotYetValid: return TlsCause::kNotYetValid;
    case CertificateFault::kUntrustedIssuer: return TlsCause::kUntrustedIssuer;
    case CertificateFault::kNameMismatch: return TlsCause::kNameMismatch;
    case CertificateFault::kHandshake: return TlsCause::kHandshake;
  }
  return TlsCause::kHandshake;
}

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
    // The fetch takes the time-out in milliseconds as given, unlike the probe.
    request_.StartPageWithin(address, timeoutMs, std::move(ready));
  }
  // The decoding of the page happens here, on the check's thread.
  std::string FetchResult() override { return request_.PageWithinResult(); }

  RequestFacts Facts() override {
    TransferFacts t = request_.Facts();
    RequestFacts f;
    f.reason = ReasonOf(t.failure);
    f.tls = CauseOf(t.certificate);
    f.detail = ShortDetail(t.detail);
    // The aggregate fills in this order: lookup, connect, TLS, first byte, total.
    f.timings = {t.lookupMs, t.connectMs, t.tlsMs, t.firstByteMs, t.totalMs};
    f.ip = std::move(t.peer);
    f.capped = t.capped;
    return f;
  }

 private:
  HttpRequest request_;
};

}  // namespace

// Matches SiteClientFactory, so the monitor gets a fresh client, with its own request, from each
// call.
std::unique_ptr<SiteClient> MakeHttpSiteClient() { return std::make_unique<HttpSiteClient>(); }

}  // namespace qp
