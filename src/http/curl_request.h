// The request object that stands behind HttpRequest::Request: one HTTP request at a time over
// libcurl, with the members the program calls.
//
// Settings (options, time-outs, proxy, credentials, client certificate) stay in force for every
// later request on the object until it is destroyed. A request runs Open, SetRequestHeader
// (any number), Send, then WaitForResponse when it was opened asynchronously, then the readers.
// The transfer itself runs on the process-wide TransferLoop; an asynchronous Send returns at
// once and WaitForResponse is the only place the caller blocks, for at most its time-out.
//
// Every failure is quiet: no exception, no message, and the readers give 0 or the empty text
// (no object, an address that does not resolve, a refused connection, a time-out, a certificate
// error, a reader called before the response has arrived).
//
// One thread uses an object at a time (its owner). Destroying it, or opening a new request on
// it, drops an unfinished request without waiting for the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/transfer.h"
#include "http/variant.h"

namespace qp {

// Indices of the options the object gives a meaning to; others read back empty.
inline constexpr int32_t kOptionIgnoredCertificateErrors = 4;  // integer flags, default 0
inline constexpr int32_t kOptionFollowRedirects = 6;           // 0 or 1, default 1

class CurlRequest {
 public:
  CurlRequest() = default;
  ~CurlRequest();
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  // Starts a new request: drops the previous one with its response and request headers. An
  // empty method means "GET".
  void Open(std::string_view method, std::string_view url, bool async);
  // Sets a header of the opened request; setting a name again replaces its value in place.
  // A name or value holding CR, LF or a zero byte is refused (it would forge other headers).
  void SetRequestHeader(std::string_view name, std::string_view value);
  // Milliseconds; 0 or below means no limit for that phase.
  void SetTimeouts(int32_t resolveMs, int32_t connectMs, int32_t sendMs, int32_t receiveMs);
  // Setting 0: the platform's default (the http_proxy/https_proxy/no_proxy environment);
  // 1: no proxy; 2: `server`, except for the hosts in `bypass` (";" or "," separated).
  void SetProxy(int32_t setting, std::string_view server, std::string_view bypass);
  // Flags 0: for the server; 1: for the proxy.
  void SetCredentials(std::string_view userName, std::string_view password, int32_t flags);
  // Writes one option; false when the index has no meaning or the value does not fit it.
  bool SetOption(int32_t index, const Variant& value);
  Variant Option(int32_t index) const;
  // Sends the opened request with `body` (may be empty). Blocks until the response has arrived
  // or failed when the request was opened synchronously.
  void Send(std::string_view body = {});
  // Waits up to `seconds` (below 0: until the request ends by its own time-outs). True when
  // the response arrived. A request still under way when the wait runs out is dropped, so a
  // response that arrives later is never seen.
  bool WaitForResponse(int32_t seconds);
  // WaitForResponse without blocking: calls `ready` once the response has arrived or failed,
  // or `seconds` have passed (below 0: no limit of its own), on the transfer loop's thread or
  // on this one before returning. The response is then read as after WaitForResponse; one that
  // did not arrive in time is never seen. Nothing else may be done with the object until then.
  void WhenResponse(int32_t seconds, std::function<void()> ready);
  void Abort();

  int32_t Status();
  std::string StatusText();
  // Why the last request ended as it did, once it has (as for the other readers): its failure,
  // timings and peer. One dropped because a wait ran out reads as timed out, and one that could
  // not be made at all as an unusable address. Before any request: no failure.
  TransferFacts Facts();
  // The body converted from the charset its Content-Type declares to the system's text; the
  // raw body when none is declared.
  std::string ResponseText();
  std::string ResponseBody();
  // The body without a copy; valid until the next Open, Send or Abort on the object, or its end.
  std::string_view ResponseBodyView();
  // Keeps `lease` (the budget's share of a text made from this response) as long as the response:
  // until the next Open, Send or Abort, or the object's end.
  void HoldWithResponse(BodyLease lease);
  // The first header of that name (letter case ignored), or "".
  std::string GetResponseHeader(std::string_view name);
  // "Name: value" lines of the final response, joined by CR LF.
  std::string GetAllResponseHeaders();

  // A PEM file with the client certificate (and key) for HTTPS.
  void SetClientCertificate(std::string_view certificate);
  // Kept and read back; this platform has no automatic log-on for it to steer.
  void SetAutoLogonPolicy(int32_t policy);
  int32_t AutoLogonPolicy() const { return autoLogonPolicy_; }

 private:
  void DropTransfer();
  // Frees the response and gives back its share of the body budget.
  void ClearResult();
  // Takes the result once the transfer has finished; false while there is none.
  bool HaveResponse();

  // Settings: they persist across requests.
  TransferTimeouts timeouts_;
  bool followRedirects_ = true;
  int32_t ignoredCertificateErrors_ = 0;
  ProxyChoice proxy_ = ProxyChoice::kPlatformDefault;
  std::string proxyServer_, proxyBypass_;
  std::string userName_, password_, proxyUserName_, proxyPassword_;
  std::string clientCertificate_;
  int32_t autoLogonPolicy_ = 0;

  // The current request.
  bool opened_ = false;
  bool async_ = false;
  std::string method_, url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::shared_ptr<Transfer> transfer_;
  bool haveResult_ = false;
  TransferResult result_;
  BodyLease heldWithResult_;
};

}  // namespace qp
