/*
 * Wraps a shared CurlRequest (Request) with the calls the site checks use; most forwarders do
 * nothing, or give 0 or empty, when Request is null. Page fetches run OpenAndSendPage, then
 * SendPage (which waits when asynchronous and may store cookies), then PageResult, which decodes
 * the body and leaves the text's budget lease with the request. Probes run OpenAndSendProbe and
 * SendProbe with redirects off and fixed short time-outs, then read a header or the status. Open,
 * SetRequestHeader and SetTimeouts adjust their input before forwarding it, writing back to the
 * caller's string where one is given. StoredCookie carries cookies between page fetches when asked
 * to keep them.
 */
#include "http/http_request.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <limits>

#include "http/body_budget.h"
#include "http/body_decoding.h"
#include "http/system_proxy.h"
#include "http/wininet_fetch.h"
#include "text/address.h"
#include "text/ascii.h"

namespace qp {
namespace {

// Fixed time-outs of the probes, in milliseconds: resolve, connect, send, receive.
constexpr int32_t kProbeResolveMs = 5000;
constexpr int32_t kProbeConnectMs = 5000;
constexpr int32_t kProbeSendMs = 10000;
constexpr int32_t kProbeReceiveMs = 5000;
constexpr int32_t kProbeDefaultWaitSeconds = 25;

// Time-outs of a page fetch asked for less than a second.
constexpr int32_t kPageResolveMs = 10000;
constexpr int32_t kPageConnectMs = 10000;
constexpr int32_t kPageSendMs = 60000;
constexpr int32_t kPageReceiveMs = 120000;
constexpr int32_t kPageDefaultWaitSeconds = 120;

constexpr char kPageUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/30.0.1599.101 Safari/537.36";
constexpr char kLocationProbeUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)";
constexpr char kCharsetProbeUserAgent[] =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
constexpr char kProbeAcceptLanguage[] = "zh-cn";
constexpr char kProbeConnection[] = "Keep-Alive";
constexpr char kProbeAccept[] =
    "image/gif, image/x-xbitmap, image/jpeg, imagepeg, application/x-shockwave-flash, "
    "application/x-silverlight, */*";
constexpr char kDefaultContentType[] = "application/x-www-form-urlencoded";

// Only spaces are trimmed here, not tabs.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Everything before the first zero byte; the whole view when there is none.
std::string_view UpToZero(std::string_view bytes) { return bytes.substr(0, bytes.find('\0')); }

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
    at += to.size();
  }
}

// Whole number of a real toward zero, kept within 32 bits (NaN gives 0).
int32_t TruncateToInt32(double value) {
  // Examples: 2.7 gives 2, -2.7 gives -2, 3e9 gives 2147483647.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

HttpRequest::HttpRequest() { Create(); }

std::string HttpRequest::ProbeLocation(std::string_view url) {
  // Redirects are switched off so the first response's Location can be read. The setting persists
  // on the object and stays off for later requests until it is set again.
  if (!Request) return {};
  Request->SetOption(kOptionFollowRedirects, Variant::Integer(0));
  Request->SetTimeouts(kProbeResolveMs, kProbeConnectMs, kProbeSendMs, kProbeReceiveMs);
  Request->Open("GET", url, false);
  Request->SetRequestHeader("User-Agent", kLocationProbeUserAgent);
  Request->SetRequestHeader("Accept-Language", kProbeAcceptLanguage);
  Request->SetRequestHeader("Connection", kProbeConnection);
  Request->SetRequestHeader("Accept", kProbeAccept);
  // The request is synchronous, so Send blocks and the header is readable at once.
  Request->Send();
  return Request->GetResponseHeader("Location");
}

void HttpRequest::Recreate() {
  Request.reset();
  Create();
}

// A new object starts from CurlRequest's defaults; every earlier setting is gone.
void HttpRequest::Create() { Request = std::make_shared<CurlRequest>(); }

void HttpRequest::Open(std::string_view method, std::string* url, bool async) {
  std::string local;
  std::string& address = url != nullptr ? *url : local;
  // The completed address is written back to the caller's string, so later steps see the address
  // actually opened.
  if (!address.empty()) address = CompleteAddress(address);
  if (Request) Request->Open(method.empty() ? "GET" : method, address, async);
}

std::shared_ptr<CurlRequest> HttpRequest::GetRequestObject() const { return Request; }

int32_t HttpRequest::Status() { return Request ? Request->Status() : 0; }

TransferFacts HttpRequest::Facts() {
  // With no request object, the facts read as an unusable address, like a request that could not
  // be made.
  if (Request) return Request->Facts();
  TransferFacts none;
  none.failure = TransferFailure::kAddress;
  return none;
}

std::string HttpRequest::StatusText() { return Request ? Request->StatusText() : ""; }

std::string HttpRequest::ResponseText() {
  // The converted text is cut at its first zero byte.
  return Request ? std::string(UpToZero(Request->ResponseText())) : "";
}

std::string HttpRequest::ResponseBody() { return Request ? Request->ResponseBody() : ""; }

Variant HttpRequest::Option(int32_t index, std::optional<int32_t> intValue,
                            std::optional<std::string_view> textValue,
                            std::optional<std::string_view> bytesValue,
                            const Variant* variantValue) {
  if (!Request) return {};
  // Only the first value given is written; with none, this only reads the option back.
  if (intValue) {
    Request->SetOption(index, Variant::Integer(*intValue));
  } else if (textValue) {
    Request->SetOption(index, Variant::Text(*textValue));
  } else if (bytesValue) {
    Request->SetOption(index, Variant::Bytes(*bytesValue));
  } else if (variantValue != nullptr) {
    Request->SetOption(index, *variantValue);
  }
  return Request->Option(index);
}

void HttpRequest::SetProxy(int32_t setting, std::string_view server, std::string_view bypass) {
  if (Request) Request->SetProxy(setting, server, bypass);
}

void HttpRequest::SetCredentials(std::string_view userName, std::string_view password,
                                 int32_t flags) {
  if (Request) Request->SetCredentials(userName, password, flags);
}

void HttpRequest::SetRequestHeader(std::string_view name, std::string* value) {
  std::string local;
  std::string& text = value != nullptr ? *value : local;
  if (EqualsIgnoringCase(name, "referer") && !HasWebScheme(text)) text.insert(0, "http://");
  if (Request) Request->SetRequestHeader(name, text);
}

std::string HttpRequest::GetResponseHeader(std::string_view name) {
  return Request ? Request->GetResponseHeader(name) : "";
}

std::string HttpRequest::GetAllResponseHeaders() {
  return Request ? Request->GetAllResponseHeaders() : "";
}

void HttpRequest::Send(std::string_view text, std::string_view bytes) {
  // Certificate errors are ignored-flag 0 again before every send, whatever was set earlier.
  Option(kOptionIgnoredCertificateErrors, 0);
  // Body bytes take precedence over body text when both are given.
  if (Request) Request->Send(!bytes.empty() ? bytes : text);
}

void HttpRequest::WaitForResponse(int32_t seconds) {
  if (Request) Request->WaitForResponse(seconds);
}

void HttpRequest::Abort() {
  if (Request) Request->Abort();
}

void HttpRequest::SetTimeouts(int32_t resolve, int32_t connect, int32_t sendTimeout,
                              int32_t receive) {
  // A missing phase takes the resolve time-out: (5000, 0, 0, 0) becomes 5000 for all four.
  if (connect < 1) connect = resolve;
  if (sendTimeout < 1) sendTimeout = resolve;
  if (receive < 1) receive = resolve;
  if (Request) Request->SetTimeouts(resolve, connect, sendTimeout, receive);
}

void HttpRequest::SetClientCertificate(std::string_view certificate) {
  if (Request) Request->SetClientCertificate(certificate);
}

void HttpRequest::SetAutoLogonPolicy(int32_t policy) {
  if (Request) Request->SetAutoLogonPolicy(policy);
}

std::string HttpRequest::ResponseCookie(std::string_view name) {
  const std::string headers = GetAllResponseHeaders();
  // The marker must come right before the name, so only the first pair of a Set-Cookie line
  // matches. The value runs to the next ";"; with no ";" after it the result is "". The search is
  // case-sensitive.
  auto valueAfter = [&headers, name](std::string_view marker) -> std::string {
    std::string key = std::string(marker) + std::string(name) + "=";
    size_t at = headers.find(key);
    if (at == std::string::npos) return {};
    size_t from = at + key.size();
    size_t end = headers.find(';', from);
    if (end == std::string::npos) return {};
    return headers.substr(from, end - from);
  };
  std::string value = valueAfter("Set-Cookie: ");
  // A header written without a space after the colon is tried second.
  if (value.empty()) value = valueAfter("Set-Cookie:");
  return value;
}

std::string HttpRequest::SetCookieLines() {
  const std::string headers = GetAllResponseHeaders();
  std::string lines;
  std::string_view rest = headers;
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // Only lines that start exactly with "Set-Cookie:", case-sensitive, are kept, each ended by CR
    // LF.
    if (line.substr(0, 11) == "Set-Cookie:") {
      lines += line;
      lines += "\r\n";
    }
  }
  return lines;
}

void HttpRequest::OpenAndSendPage(std::string_view url, std::string_view postText,
                                  const PageTimeouts& timeouts,
                                  std::optional<std::string_view> proxy, bool synchronous,
                                  std::string_view postBytes, std::string_view referer,
                                  std::string* cookies, std::string_view contentType,
                                  std::string_view userAgent, std::string_view extraHeaders) {
  // Any body, text or bytes, makes the request a POST.
  const bool post = !postText.empty() || !postBytes.empty();
  const std::string address(TrimBlanks(url));
  std::string openedAddress = address;
  // Open has to come before the headers, because CurlRequest refuses headers before Open and
  // clears them on Open.
  Open(post ? "POST" : "GET", &openedAddress, !synchronous);

  // The default Referer is the address as the caller wrote it, "#" part included.
  std::string refererValue = referer.empty() ? address : std::string(referer);
  SetRequestHeader("Referer", &refererValue);
  std::string contentTypeValue(contentType.empty() ? kDefaultContentType : contentType);
  SetRequestHeader("Content-Type", &contentTypeValue);
  std::string userAgentValue(userAgent.empty() ? kPageUserAgent : userAgent);
  SetRequestHeader("User-Agent", &userAgentValue);

  std::string_view lines = extraHeaders;
  while (!lines.empty()) {
    size_t end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
    // Extra headers are "Name: value" lines joined by CR LF. The value ends at a further ": ", so
    // "X-A: b: c" sends "b". Lines without ": ", an empty name or an empty value are skipped.
    size_t nameEnd = line.find(": ");
    if (nameEnd == std::string_view::npos) continue;
    std::string_view value = line.substr(nameEnd + 2);
    value = value.substr(0, value.find(": "));
    std::string valueText(value);
    if (nameEnd > 0 && !valueText.empty()) SetRequestHeader(line.substr(0, nameEnd), &valueText);
  }

  std::string localCookies;
  std::string& cookieText = cookies != nullptr ? *cookies : localCookies;
  // The stored cookie fills a caller's empty cookie string and is written back into it.
  if (!StoredCookie.empty() && cookieText.empty()) cookieText = StoredCookie;
  // "-1" sends the Cookie header with an empty value.
  if (cookieText == "-1") {
    std::string empty;
    SetRequestHeader("Cookie", &empty);
  } else if (!cookieText.empty()) {
    std::string value = cookieText;
    SetRequestHeader("Cookie", &value);
  }

  // An unset PageTimeouts leaves the object's time-outs as they were. A set one with no positive
  // timeoutMs uses the kPage* values.
  if (timeouts.set) {
    if (timeouts.timeoutMs > 0) {
      SetTimeouts(timeouts.timeoutMs, timeouts.timeoutMs, timeouts.timeoutMs, timeouts.timeoutMs);
    } else {
      SetTimeouts(kPageResolveMs, kPageConnectMs, kPageSendMs, kPageReceiveMs);
    }
  }

  // No proxy, or "-1", leaves the proxy setting as it was. "IE" asks SystemProxyServer for the
  // opened address. An empty server falls back to the platform default.
  if (proxy && *proxy != "-1") {
    std::string server(*proxy);
    if (server == "IE") server = SystemProxyServer(openedAddress);
    if (!server.empty()) {
      SetProxy(2, server, "");
    } else {
      SetProxy(0, "", "");
    }
  }

  Send(postText, postBytes);
}

void HttpRequest::SendPage(std::string_view url, std::string_view postText,
                           const PageTimeouts& timeouts, std::optional<std::string_view> proxy,
                           bool synchronous, std::string_view postBytes,
                           std::string_view referer, std::string* cookies, bool keepCookies,
                           std::string_view contentType, std::string_view userAgent,
                           std::string_view extraHeaders) {
  OpenAndSendPage(url, postText, timeouts, proxy, synchronous, postBytes, referer, cookies,
                  contentType, userAgent, extraHeaders);
  // A synchronous request has already blocked in Send, so only an asynchronous one waits here.
  if (!synchronous) WaitForResponse(timeouts.waitSeconds);
  // The stored cookie is replaced, and emptied when the response set none.
  if (keepCookies) StoredCookie = ResponseCookies();
}

std::string HttpRequest::FetchPage(std::string_view url, std::string_view postText,
                                   int32_t* mode, float timeoutSeconds,
                                   std::optional<std::string_view> proxy, bool synchronous,
                                   std::string_view postBytes, std::string_view referer,
                                   std::string* cookies, bool keepCookies,
                                   std::string_view contentType, std::string_view userAgent,
                                   std::string_view extraHeaders) {
  const double x = timeoutSeconds;
  PageTimeouts timeouts;
  // -1 (within 1e-7) leaves the time-outs unset. A value below 1 sets them with PageTimeouts' own
  // fields. From 1 on, 2.5 gives timeoutMs 2500 and waitSeconds 2.
  if (std::fabs(x + 1) < 1e-7) {
    timeouts.set = false;
  } else if (x - 1 < -1e-7) {
    timeouts.set = true;
  } else {
    timeouts.set = true;
    timeouts.timeoutMs = std::max(TruncateToInt32(x * 1000), 1);
    timeouts.waitSeconds = TruncateToInt32(x);
  }
  SendPage(url, postText, timeouts, proxy, synchronous, postBytes, referer, cookies, keepCookies,
           contentType, userAgent, extraHeaders);
  return PageResult(mode);
}

HttpRequest::PageTimeouts HttpRequest::PageTimeoutsOfWholeSeconds(int64_t seconds) {
  PageTimeouts timeouts;
  // -1 leaves the time-outs unset. 0 or another negative value sets them with PageTimeouts' own
  // fields. 90 gives 90000 ms and 90 s; a product past 32 bits clamps to 2147483647 ms.
  timeouts.set = seconds != -1;
  if (seconds >= 1) {
    timeouts.timeoutMs = TruncateToInt32(static_cast<double>(seconds) * 1000);
    timeouts.waitSeconds = TruncateToInt32(static_cast<double>(seconds));
  }
  return timeouts;
}

std::string HttpRequest::FetchPageWithin(std::string_view url, int64_t timeoutMs) {
  // Milliseconds become whole seconds toward zero: 2500 gives 2 s, and 999 gives 0.
  SendPage(url, {}, PageTimeoutsOfWholeSeconds(timeoutMs / 1000), std::nullopt, false, {}, {},
           nullptr, false, {}, {}, {});
  return PageResult(nullptr);
}

void HttpRequest::StartPageWithin(std::string_view url, int64_t timeoutMs,
                                  std::function<void()> ready) {
  const PageTimeouts timeouts = PageTimeoutsOfWholeSeconds(timeoutMs / 1000);
  // Sent asynchronously; the result is read later with PageWithinResult once `ready` has run.
  OpenAndSendPage(url, {}, timeouts, std::nullopt, false, {}, {}, nullptr, {}, {}, {});
  WhenResponse(timeouts.waitSeconds, std::move(ready));
}

std::string HttpRequest::PageWithinResult() { return PageResult(nullptr); }

void HttpRequest::WhenResponse(int32_t seconds, std::function<void()> ready) {
  // A copy of the reference: `ready` may let the owner replace Request before this returns.
  if (std::shared_ptr<CurlRequest> request = Request) {
    request->WhenResponse(seconds, std::move(ready));
  } else {
    ready();
  }
}

std::string HttpRequest::PageResult(int32_t* mode) {
  int32_t localMode = 0;
  int32_t& requested = mode != nullptr ? *mode : localMode;
  // -2 uses the Content-Type charset conversion, and -1 gives the raw body up to its first zero
  // byte.
  if (requested == -2) return ResponseText();
  // The body is read where the request object holds it: a page on its way to the phrase search
  // makes no copy that the decoding does not need.
  const std::string_view body = Request ? Request->ResponseBodyView() : std::string_view();
  if (requested == -1) return std::string(UpToZero(body));
  // A UTF-8 declaration in the headers turns detection into UTF-8, and the caller's mode receives
  // kModeUtf8.
  if (requested == kModeDetect && DeclaresUtf8(GetAllResponseHeaders())) requested = kModeUtf8;
  // The text's share of the body budget stays with the response, so the page is counted while
  // the check searches it.
  BodyLease textLease;
  // The decoder's detected mode is not passed back; *mode changes only through the header test
  // above.
  std::string text = DecodeResponseBody("", requested, nullptr, nullptr, body, "", {}, &textLease);
  // The lease stays with the request until its next Open, Send or Abort; with no request it ends
  // with this call.
  if (Request) Request->HoldWithResponse(std::move(textLease));
  return text;
}

std::string HttpRequest::FetchPageBytes(std::string_view url, std::string_view postText,
                                        int32_t timeoutSeconds,
                                        std::optional<std::string_view> proxy, bool synchronous,
                                        std::string_view postBytes, std::string_view referer,
                                        std::string* cookies, bool keepCookies,
                                        std::string_view contentType, std::string_view userAgent,
                                        std::string_view extraHeaders, int32_t* detectedMode) {
  SendPage(url, postText, PageTimeoutsOfWholeSeconds(timeoutSeconds), proxy, synchronous, postBytes, referer, cookies, keepCookies,
           contentType, userAgent, extraHeaders);
  // The body is returned raw; the only upgrade is detection to UTF-8 when the headers declare it.
  if (detectedMode != nullptr && *detectedMode == kModeDetect &&
      DeclaresUtf8(GetAllResponseHeaders())) {
    *detectedMode = kModeUtf8;
  }
  return ResponseBody();
}

std::string HttpRequest::ClearStoredCookie() {
  StoredCookie.clear();
  return {};
}

void HttpRequest::OpenAndSendProbe(std::string* url, bool synchronous,
                                   std::string_view userAgent, std::string_view referer,
                                   std::optional<std::string_view> cookies) {
  std::string local;
  std::string& address = url != nullptr ? *url : local;
  // Redirects off and the probe time-outs are set before Open; both persist on the object as
  // settings.
  Option(kOptionFollowRedirects, 0);
  SetTimeouts(kProbeResolveMs, kProbeConnectMs, kProbeSendMs, kProbeReceiveMs);
  Open("GET", &address, !synchronous);
  // The browser-like headers, Referer and Cookie are sent only with a user agent; ProbeStatus
  // sends none of them.
  if (!userAgent.empty()) {
    using Header = std::pair<std::string_view, std::string_view>;
    for (auto [name, value] : {Header{"User-Agent", userAgent},
                               Header{"Accept-Language", kProbeAcceptLanguage},
                               Header{"Connection", kProbeConnection},
                               Header{"Accept", kProbeAccept}}) {
      std::string text(value);
      SetRequestHeader(name, &text);
    }
    // The default Referer is the completed address that Open wrote back, with spaces trimmed.
    std::string refererValue(referer.empty() ? TrimBlanks(address) : referer);
    SetRequestHeader("Referer", &refererValue);
    if (cookies) {
      std::string cookieValue(*cookies);
      SetRequestHeader("Cookie", &cookieValue);
    }
  }
  Send();
}

void HttpRequest::SendProbe(std::string* url, bool synchronous, int32_t waitSeconds,
                            std::string_view userAgent, std::string_view referer,
                            std::optional<std::string_view> cookies) {
  OpenAndSendProbe(url, synchronous, userAgent, referer, cookies);
  if (!synchronous) WaitForResponse(waitSeconds);
}

std::string HttpRequest::ProbeLocationWithCookie(std::string* url, bool synchronous,
                                                 std::string_view referer,
                                                 std::optional<std::string_view> cookies) {
  SendProbe(url, synchronous, kProbeDefaultWaitSeconds, kPageUserAgent, referer, cookies);
  return GetResponseHeader("Location");
}

int32_t HttpRequest::ProbeCharset(std::string* url, bool synchronous, std::string_view referer,
                                  std::optional<std::string_view> cookies) {
  SendProbe(url, synchronous, kProbeDefaultWaitSeconds, kCharsetProbeUserAgent, referer, cookies);
  // Gives kModeDetect (0) when the headers declare no UTF-8.
  return DeclaresUtf8(GetAllResponseHeaders()) ? kModeUtf8 : 0;
}

void HttpRequest::Reset() {
  // Both the object's settings and the stored cookie are dropped.
  Recreate();
  ClearStoredCookie();
}

int32_t HttpRequest::ProbeStatus(std::string* url, bool synchronous, int32_t timeoutSeconds) {
  // A time-out of 0 means the 25-second probe default; the wait applies only to an asynchronous
  // probe.
  SendProbe(url, synchronous, timeoutSeconds == 0 ? kProbeDefaultWaitSeconds : timeoutSeconds,
            {}, {}, std::nullopt);
  return Status();
}

void HttpRequest::StartProbeStatus(std::string* url, int32_t timeoutSeconds,
                                   std::function<void()> ready) {
  OpenAndSendProbe(url, false, {}, {}, std::nullopt);
  WhenResponse(timeoutSeconds == 0 ? kProbeDefaultWaitSeconds : timeoutSeconds, std::move(ready));
}

std::string HttpRequest::ResponseCookies() {
  std::string text = SetCookieLines();
  // Example: "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n" becomes "a=1; path=/; b=2; ",
  // attributes included.
  ReplaceAll(&text, "Set-Cookie: ", "");
  ReplaceAll(&text, "\r\n", "; ");
  return text;
}

}  // namespace qp
