// HttpRequest: the program's object around one request object (CurlRequest), with the status
// probes and the page fetches built on it.
//
// Each site check owns one: construction, then per attempt Reset and ProbeStatus (or its
// non-blocking form), then the page fetch, then destruction. An object is used by one thread at a time; many
// live at once and share nothing but the process-wide transfer loop. A copy refers to the same
// request object (what is opened on one is sent by the other) and copies StoredCookie.
//
// Texts are the system's byte strings (GB18030); bytes are counted byte strings that may hold
// zero bytes. Pointer arguments are the caller's variables (in/out): the operation reads them
// and writes back what it changes; null stands for an argument left out.
// No operation throws or reports an error: a failed step yields 0 or the empty value and the
// operation goes on. The request object's body stream is not offered: nothing reads a body
// other than whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/curl_request.h"
#include "http/variant.h"

namespace qp {


class HttpRequest {
 public:
  // Ends with Create.
  HttpRequest();
  // Releases this reference to the request object; the last one drops a request under way
  // without waiting.
  ~HttpRequest() = default;
  HttpRequest(const HttpRequest&) = default;
  HttpRequest& operator=(const HttpRequest&) = default;

  // A blocking GET of `url` as given (no completion), redirects off; the Location header.
  std::string ProbeLocation(std::string_view url);
  // Replaces the request object by a fresh one: settings and a request under way go with it.
  void Recreate();
  // Makes a request object when there is none. Request stays empty if that fails.
  void Create();
  // Completes *url (in/out) and opens it: an empty address stays empty; one that does not begin
  // with "http://" or "https://" (letter case ignored) gets "http://" in front; everything from
  // the first "#" is cut off. An empty method means "GET".
  void Open(std::string_view method, std::string* url, bool async = false);
  std::shared_ptr<CurlRequest> GetRequestObject() const;
  int32_t Status();
  std::string StatusText();
  // CurlRequest::Facts of the request object; an unusable address when there is none.
  TransferFacts Facts();
  // The request object's text of the body, up to its first zero byte.
  std::string ResponseText();
  std::string ResponseBody();
  // Writes the first given value (integer, text, bytes, variant in that order) to option
  // `index`, then returns what the option holds.
  Variant Option(int32_t index, std::optional<int32_t> intValue = std::nullopt,
                 std::optional<std::string_view> textValue = std::nullopt,
                 std::optional<std::string_view> bytesValue = std::nullopt,
                 const Variant* variantValue = nullptr);
  // Setting 2 names `server`; 0 takes the platform's default configuration.
  void SetProxy(int32_t setting, std::string_view server, std::string_view bypass = {});
  void SetCredentials(std::string_view userName, std::string_view password, int32_t flags = 0);
  // A Referer value (name compared ignoring case) without "http://" or "https://" in front gets
  // "http://" put in front, in *value too. Other headers pass as they are.
  void SetRequestHeader(std::string_view name, std::string* value);
  std::string GetResponseHeader(std::string_view name);
  std::string GetAllResponseHeaders();
  // Ignores no certificate error from now on, then sends `bytes` when not empty, else `text`.
  void Send(std::string_view text = {}, std::string_view bytes = {});
  void WaitForResponse(int32_t seconds = 0);
  void Abort();
  // Milliseconds; a connect, send or receive time-out below 1 takes the resolve time-out.
  void SetTimeouts(int32_t resolve, int32_t connect = 0, int32_t sendTimeout = 0,
                   int32_t receive = 0);
  void SetClientCertificate(std::string_view certificate);
  void SetAutoLogonPolicy(int32_t policy);
  // The value of cookie `name` from the first "Set-Cookie: name=" (else "Set-Cookie:name=") up
  // to the next ";" anywhere after it in the header text; "" without such a ";".
  std::string ResponseCookie(std::string_view name);
  // Every header line that begins with "Set-Cookie:", each followed by CR LF.
  std::string SetCookieLines();

  // The page fetch: see the definition for the steps. `mode` (in/out): -2 the request object's
  // text, -1 the raw body up to its first zero byte, else an encoding mode of the body decoder
  // (0 detects, and becomes 2 when the headers declare UTF-8). `timeoutSeconds`: -1 leaves the
  // time-outs alone, below 1 selects 10/10/60/120 s and a 120 s wait, else all four time-outs
  // and the wait. `proxy`: not given or "-1" leaves it alone, "IE" the system's setting, ""
  // the platform default, else the server. `cookies` (in/out): "" sends StoredCookie when there
  // is one, "-1" sends an empty Cookie header. `keepCookies` replaces StoredCookie by the
  // response's cookies. Returns the decoded text, "" when nothing arrived.
  std::string FetchPage(std::string_view url, std::string_view postText = {},
                        int32_t* mode = nullptr, float timeoutSeconds = 0,
                        std::optional<std::string_view> proxy = std::nullopt,
                        bool synchronous = false, std::string_view postBytes = {},
                        std::string_view referer = {}, std::string* cookies = nullptr,
                        bool keepCookies = false, std::string_view contentType = {},
                        std::string_view userAgent = {}, std::string_view extraHeaders = {});
  // The page fetch as the site check makes it: FetchPage of `url` with no other argument and the
  // time-out in milliseconds, read as whole seconds: 1000 or more sets the four time-outs to that
  // many whole seconds and waits as long; below it the defaults and a 120 s wait. No float.
  std::string FetchPageWithin(std::string_view url, int64_t timeoutMs);
  // As FetchPage, with whole seconds (-1 untouched, 1 or more all four time-outs and the wait,
  // else the defaults), returning the raw body. *detectedMode (in/out) becomes 2 when it is 0
  // and the headers declare UTF-8.
  std::string FetchPageBytes(std::string_view url, std::string_view postText = {},
                             int32_t timeoutSeconds = 0,
                             std::optional<std::string_view> proxy = std::nullopt,
                             bool synchronous = false, std::string_view postBytes = {},
                             std::string_view referer = {}, std::string* cookies = nullptr,
                             bool keepCookies = false, std::string_view contentType = {},
                             std::string_view userAgent = {}, std::string_view extraHeaders = {},
                             int32_t* detectedMode = nullptr);
  // Empties StoredCookie; returns the empty text.
  std::string ClearStoredCookie();
  // The second fetch path, which does not use Request (its parts: http/wininet_fetch.h).
  // The page fetch. In/out arguments may be null; the fetch then works on a copy.
  // - *url: cut at its first "#" (the caller's text changes).
  // - postText: a non-empty one makes the request a POST.
  // - *mode: the requested encoding mode of the body decoder; 0 first tests the response headers
  //   for a UTF-8 declaration and becomes 2 when they have one.
  // - timeoutSeconds: whole seconds count (the fraction is cut off). On the calling thread it is
  //   the connect, send and receive time-out (0: the defaults below); on the worker it is the
  //   time limit of the whole fetch, 120 s when it is 0.
  // - proxy: a proxy server, empty for none.
  // - *postBytes: the request body; when empty it is filled from postText.
  // - referer: empty means the address, trimmed.
  // - *cookies: sent as the Cookie header; when empty, the store's cookies for the site are sent
  //   instead. On the calling thread it receives the merge with the response's cookies.
  // - extraHeaders: further header lines, CR LF between them.
  // - direct: true runs on the calling thread, false on a worker thread under the time limit.
  // - *newCookies: receives the response's cookies; *body the raw body.
  // Returns the body decoded into the system's text.
  std::string FetchPageWinInet(std::string* url, std::string_view postText = {},
                               int32_t* mode = nullptr, float timeoutSeconds = 0,
                               std::string_view proxy = {}, std::string* postBytes = nullptr,
                               std::string_view referer = {}, std::string* cookies = nullptr,
                               std::string_view extraHeaders = {}, bool direct = false,
                               std::string* newCookies = nullptr, std::string* body = nullptr);
  // Probe with browser headers; the Location header. `cookies`, when given, is sent as the
  // Cookie header even when empty. The Referer is `referer`, or the completed address trimmed.
  std::string ProbeLocationWithCookie(std::string* url, bool synchronous = false,
                                      std::string_view referer = {},
                                      std::optional<std::string_view> cookies = std::nullopt);
  // As ProbeLocationWithCookie; 2 when the response headers declare UTF-8, else 0.
  int32_t ProbeCharset(std::string* url, bool synchronous = false, std::string_view referer = {},
                       std::optional<std::string_view> cookies = std::nullopt);
  // Recreate, then ClearStoredCookie.
  void Reset();
  // The status code of the first response to a GET of *url (completed, in/out), redirects not
  // followed, time-outs 5/5/10/5 s; 0 when no response came within `timeoutSeconds` (25 when
  // 0; below 0 until the request's own time-outs end it). `synchronous` skips the wait.
  int32_t ProbeStatus(std::string* url, bool synchronous = false, int32_t timeoutSeconds = 0);
  // ProbeStatus without blocking: the same request, then `ready` once Status() can be read (see
  // CurlRequest::WhenResponse: any thread, perhaps before this returns). Nothing else may be
  // done with the object until then.
  void StartProbeStatus(std::string* url, int32_t timeoutSeconds, std::function<void()> ready);
  // FetchPageWithin without blocking: `ready` as above, then PageWithinResult is the page.
  void StartPageWithin(std::string_view url, int64_t timeoutMs, std::function<void()> ready);
  std::string PageWithinResult();
  // The response's cookie text: SetCookieLines without "Set-Cookie: ", each line ending "; ".
  std::string ResponseCookies();

  std::shared_ptr<CurlRequest> Request;
  std::string StoredCookie;

 private:
  // The time-out choice of a page fetch: set all four to `timeoutMs` (defaults when 0), or not.
  struct PageTimeouts {
    bool set = false;
    int32_t timeoutMs = 0;
    int32_t waitSeconds = 120;
  };
  static PageTimeouts PageTimeoutsOfWholeSeconds(int64_t seconds);
  // Step 13 of the page fetch: the result by `mode` (in/out).
  std::string PageResult(int32_t* mode);
  // Steps 1 to 11 of the page fetch: everything up to the wait.
  void OpenAndSendPage(std::string_view url, std::string_view postText,
                       const PageTimeouts& timeouts, std::optional<std::string_view> proxy,
                       bool synchronous, std::string_view postBytes, std::string_view referer,
                       std::string* cookies, std::string_view contentType,
                       std::string_view userAgent, std::string_view extraHeaders);
  // Steps 1 to 12 of the page fetch, shared by FetchPage and FetchPageBytes.
  void SendPage(std::string_view url, std::string_view postText, const PageTimeouts& timeouts,
                std::optional<std::string_view> proxy, bool synchronous,
                std::string_view postBytes, std::string_view referer, std::string* cookies,
                bool keepCookies, std::string_view contentType, std::string_view userAgent,
                std::string_view extraHeaders);
  void WhenResponse(int32_t seconds, std::function<void()> ready);
  // Steps 1 to 4 of the probes. A `userAgent` adds the browser headers.
  void OpenAndSendProbe(std::string* url, bool synchronous, std::string_view userAgent,
                        std::string_view referer, std::optional<std::string_view> cookies);
  // Steps 1 to 4 of the probes, and the wait.
  void SendProbe(std::string* url, bool synchronous, int32_t waitSeconds,
                 std::string_view userAgent, std::string_view referer,
                 std::optional<std::string_view> cookies);
};

}  // namespace qp
