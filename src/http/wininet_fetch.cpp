/*
 * Builds libcurl requests that follow the shape of WinInet-style calls. FetchDirect and
 * WorkerFetch turn an address, method, header block, proxy and cookies into a RequestSpec, run it
 * with RunRequest on the calling thread, then pull the Set-Cookie values out of the raw headers.
 * FetchOnWorker packs its arguments into a RequestRecord, runs WorkerFetch on a detached thread
 * and waits up to a time limit; the worker writes its results back into slots of that same record.
 * HttpRequest::FetchPageWinInet chooses between the two paths, adds a Referer, and decodes the
 * body bytes by the requested mode.
 */
#include "http/wininet_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/body_decoding.h"
#include "http/http_request.h"
#include "http/wininet_parts.h"
#include "text/ascii.h"
#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {
namespace {

using namespace wininet;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/30.0.1599.101 Safari/537.36";
constexpr std::string_view kWorkerAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";
// The limit for the worker path when FetchPageWinInet is given a time-out of zero.
constexpr int64_t kWorkerDefaultLimitMs = 120000;

// Truncates toward zero, so -3.7 gives -3 and 2.5 gives 2. NaN and anything outside ±2,000,000
// give 0, which keeps the cast defined and a later multiplication by 1000 within int64.
int64_t TruncatedSeconds(float seconds) {
  if (!(seconds > -2e6f && seconds < 2e6f)) return 0;  // also NaN
  return static_cast<int64_t>(std::trunc(seconds));
}

}  // namespace

std::string FetchDirect(std::string_view address, std::string_view method,
                        std::string_view postText, int32_t timeoutSeconds,
                        std::string* postBytes, std::string_view proxy, std::string* cookies,
                        std::string* newCookies, std::string_view headerBlock,
                        bool allowRedirects, std::string* rawHeaders) {
  std::string postLocal, cookiesLocal, newLocal;
  // Null output pointers get locals, so the code below can write through references without
  // checks.
  std::string& bodyOut = postBytes ? *postBytes : postLocal;
  std::string& cookieText = cookies ? *cookies : cookiesLocal;
  std::string& responseCookies = newCookies ? *newCookies : newLocal;

  // Only the first five letters are compared, ignoring case; any other scheme, or none, counts as
  // plain http.
  const bool secure = LowerText(address.substr(0, 5)) == "https";
  RequestSpec spec;
  // Widened before the multiplication so that seconds times 1000 cannot overflow int32. A time-out
  // of zero or below falls back to the default connect and receive time-outs.
  const int64_t timeoutMs = int64_t{timeoutSeconds} * 1000;
  spec.connectTimeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultConnectTimeoutMs;
  spec.idleTimeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultReceiveTimeoutMs;

  if (ContainsIgnoringCase(headerBlock, "User-Agent:")) {
    spec.userAgent = Trimmed(HeaderValueExact(headerBlock, "User-Agent:"));
    if (spec.userAgent.empty()) {
      // The header is written in another letter case: its value is what follows the block's
      // first colon, on that line only.
      const size_t colon = headerBlock.find(':');
      const std::string_view rest = headerBlock.substr(colon + 1);
      spec.userAgent = Trimmed(rest.substr(0, rest.find(kCrLf)));
    }
  } else {
    spec.userAgent = kDefaultUserAgent;
  }
  if (!proxy.empty()) {
    // For a plain address the proxy is named for http only, as a proxy list would say it.
    spec.proxy = ProxyFor(secure ? std::string(proxy) : "http=" + std::string(proxy), secure);
  }

  spec.url = WithPort(BuildUrl(secure, address), PortOf(address)) + PathOf(address);
  // The store is used only when the caller passed no cookie text; otherwise that text is sent as a
  // Cookie line below.
  spec.useCookieStore = cookieText.empty();
  spec.followRedirects = allowRedirects;

  std::string block(headerBlock);
  auto addLine = [&block](std::string_view line) {
    if (!block.empty()) block += kCrLf;
    block += line;
  };
  // Defaults are added only when the exact spelling is absent, since these searches are
  // case-sensitive.
  if (block.find("Accept:") == std::string::npos) addLine("Accept: */*");
  if (block.find("Accept-Language:") == std::string::npos) addLine("Accept-Language: zh-cn");
  if (block.find("Content-Type:") == std::string::npos) {
    addLine("Content-Type: application/x-www-form-urlencoded");
  }
  if (!cookieText.empty()) addLine("Cookie: " + cookieText);
  spec.headerBlock = block;

  // Only the exact string POST makes a post. A body already in postBytes wins over postText;
  // otherwise postText is copied into it, so the caller sees what was sent.
  if (method == "POST") {
    if (bodyOut.empty()) bodyOut.assign(postText);
    spec.post = true;
    spec.body = bodyOut;
  }

  Response result = RunRequest(spec);

  // Set-Cookie in any letter case is read as one.
  for (size_t at = FindIgnoringCase(result.rawHeaders, "Set-Cookie"); at != std::string::npos;
       at = FindIgnoringCase(result.rawHeaders, "Set-Cookie", at + 10)) {
    result.rawHeaders.replace(at, 10, "Set-Cookie");
  }
  std::string found;
  for (std::string_view line : SplitLines(result.rawHeaders)) {
    if (line.find("Set-Cookie") == std::string_view::npos) continue;
    std::string value;
    // A line without ';' keeps everything but its Set-Cookie: markers. A line with one keeps only
    // the text from the marker up to the first ';', so Set-Cookie: a=1; Path=/ gives a=1.
    if (line.find(';') == std::string_view::npos) {
      std::string rest(line);
      for (size_t at = rest.find("Set-Cookie:"); at != std::string::npos;
           at = rest.find("Set-Cookie:", at)) {
        rest.erase(at, 11);
      }
      value = Trimmed(rest);
    } else {
      const size_t marker = line.find("Set-Cookie:");
      if (marker != std::string_view::npos) {
        const std::string_view rest = line.substr(marker + 11);
        value = Trimmed(rest.substr(0, rest.find(';')));
      }
    }
    // Values are joined with "; " and the trailing separator is cut, so a=1 and b=2 give a=1; b=2.
    // A matched line with an empty value still adds a separator.
    found += value + "; ";
  }
  if (!found.empty()) found.resize(found.size() - 2);
  responseCookies = std::move(found);
  // The caller's cookies reach MergeCookies only when the caller sent some.
  if (!cookieText.empty()) MergeCookies(&cookieText, &responseCookies);

  if (rawHeaders) *rawHeaders = std::move(result.rawHeaders);
  return std::move(result.body);
}

// The request is read from the record, and the result is written back into three of its slots: the
// body into kRecordAddress, the joined cookie values into kRecordMethod, and the raw headers into
// kRecordCookies. FetchOnWorker reads those slots back. The address and cookies are copied first
// because their slots are overwritten at the end.
void WorkerFetch(RequestRecord* record, const std::atomic<bool>* cancel) {
  if (!record) return;
  RequestRecord& r = *record;
  const std::string address = r[kRecordAddress];
  const std::string cookieText = r[kRecordCookies];
  const std::string& body = r[kRecordBody];
  const bool post = r[kRecordMethod] == "POST";

  const bool secure = ContainsIgnoringCase(address, "https://");
  int32_t port = PortOf(address);
  if (secure && HostOf(address, true) == HostOf(address)) port = 443;

  RequestSpec spec;
  spec.cancel = cancel;
  std::string block = r[kRecordHeaders];
  // Unlike FetchDirect, there is no fallback for other letter cases of User-Agent; an empty value
  // is passed as it is.
  spec.userAgent = ContainsIgnoringCase(block, "User-Agent:")
                       ? Trimmed(HeaderValueExact(block, "User-Agent:"))
                       : std::string(kDefaultUserAgent);
  if (!r[kRecordProxy].empty()) spec.proxy = ProxyFor("http=" + r[kRecordProxy], secure);
  // Cookie text made only of spaces still uses the store, yet it is not empty, so it is still sent
  // as a Cookie line below.
  spec.useCookieStore = TrimSpaces(cookieText).empty();
  // Redirects are followed only when the record holds QP_T("假"), which is what FetchOnWorker
  // writes when noRedirect is false.
  spec.followRedirects = r[kRecordNoRedirect] == QP_T("假");
  spec.url = WithPort(BuildUrl(secure, address), port) + PathOf(address);

  // These checks ignore case and look at the block as the caller gave it. The Accept test matches
  // any substring, so an Accept-Language line alone also suppresses the default Accept.
  const std::string blockBefore = block;
  // Unlike FetchDirect's, this always starts a new line, so an empty caller block gives a leading
  // CRLF.
  auto addLine = [&block](std::string_view line) {
    block += kCrLf;
    block += line;
  };
  if (!ContainsIgnoringCase(blockBefore, "Accept")) addLine(kWorkerAccept);
  if (!ContainsIgnoringCase(blockBefore, "Referer")) addLine("Referer: " + address);
  if (!ContainsIgnoringCase(blockBefore, "Accept-Language")) addLine("Accept-Language: zh-cn");
  // The form Content-Type and a Content-Length are added only for a post with a non-empty body,
  // and are checked against the block as extended so far.
  if (post && !body.empty()) {
    if (!ContainsIgnoringCase(block, "Content-Type")) {
      addLine("Content-Type: application/x-www-form-urlencoded");
    }
    if (!ContainsIgnoringCase(block, "Content-Length")) {
      addLine("Content-Length: " + std::to_string(body.size()));
    }
  }
  // On a line of its own: glued to the line before, the cookies would never be sent.
  if (!cookieText.empty()) addLine("Cookie: " + cookieText);
  spec.headerBlock = block;
  spec.post = post;
  if (post) spec.body = body;

  Response result = RunRequest(spec);
  // A cancelled worker leaves the record untouched; the caller has already returned an empty
  // result.
  if (cancel && cancel->load()) return;

  const std::string host = HostOf(address);
  std::string found;
  for (std::string_view line : SplitLines(result.rawHeaders)) {
    // Here the match ignores case but needs the space after the colon. Each value ends in ';' with
    // no space, so a=1 and b=2 give a=1;b=2;.
    const size_t marker = FindIgnoringCase(line, "Set-Cookie: ");
    if (marker == std::string_view::npos) continue;
    const std::string_view cookie = line.substr(marker + 12);
    // A cookie without attributes has no ";": then the whole of it is the value.
    const std::string_view value = cookie.substr(0, cookie.find(';'));
    found += std::string(value) + ";";
    // The transfer itself kept its cookies when it used the store; when the caller's own
    // cookies were sent instead, the response's cookies still go into the store.
    const size_t equals = cookie.find('=');
    // The name must not be empty. The stored value is everything after the first '=', attributes
    // included.
    if (!spec.useCookieStore && equals != std::string_view::npos && equals > 0) {
      StoreCookie(host, cookie.substr(0, equals), cookie.substr(equals + 1));
    }
  }

  r[kRecordAddress] = std::move(result.body);
  r[kRecordMethod] = std::move(found);
  r[kRecordCookies] = std::move(result.rawHeaders);
}

namespace {

// What the caller and its worker share. The worker owns a reference, so an abandoned worker
// finishes against live memory while the caller has long returned.
struct WorkerShared {
  // Set by the caller on time-out. WorkerFetch passes it into the RequestSpec and checks it after
  // the request.
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;     // guarded by mutex
  RequestRecord record;  // the worker's until done is set; the caller's after
};

}  // namespace

// Returns empty for a blank address, a limit of zero or below, a thread that could not start, or a
// worker that has not finished by the deadline. The lambda's copy of shared keeps the record,
// mutex and condition variable alive after an early return.
std::string FetchOnWorker(std::string_view address, std::string_view method,
                          std::string_view proxy, std::string_view headerBlock,
                          std::string_view postBytes, std::string_view cookies, bool noRedirect,
                          int64_t timeLimitMs, std::string* rawHeaders,
                          std::string* newCookies) {
  if (TrimSpaces(address).empty() || timeLimitMs <= 0) return {};
  auto shared = std::make_shared<WorkerShared>();
  RequestRecord& r = shared->record;
  r[kRecordAddress] = address.starts_with("http://") || address.starts_with("https://")
                          ? std::string(address)
                          : "http://" + std::string(address);
  r[kRecordMethod] = method;
  r[kRecordProxy] = proxy;
  r[kRecordHeaders] = headerBlock;
  r[kRecordBody] = postBytes;
  r[kRecordCookies] = cookies;
  r[kRecordNoRedirect] = noRedirect ? QP_T("真") : QP_T("假");

  // The deadline is taken before the thread starts, so creating the thread counts against the
  // limit.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeLimitMs);
  try {
    std::thread([shared] {
      WorkerFetch(&shared->record, &shared->cancel);
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
      }
      shared->finished.notify_all();
    }).detach();
  } catch (...) {
    return {};  // no thread could be started
  }

  std::unique_lock<std::mutex> lock(shared->mutex);
  // The predicate covers spurious wake-ups and a worker that finished before the wait began. On
  // time-out, wait_until returns the predicate's value, so a worker that finishes right at the
  // deadline is still taken.
  if (!shared->finished.wait_until(lock, deadline, [&] { return shared->done; })) {
    // Out of time: the worker stops its transfer at its next progress call and cleans up.
    shared->cancel.store(true);
    return {};
  }
  // The slots are read after done was seen under the mutex, so everything the worker wrote before
  // setting it is visible.
  if (rawHeaders) *rawHeaders = std::move(r[kRecordCookies]);
  if (newCookies) *newCookies = std::move(r[kRecordMethod]);
  return std::move(r[kRecordAddress]);
}

std::string HttpRequest::FetchPageWinInet(std::string* url, std::string_view postText,
                                          int32_t* mode, float timeoutSeconds,
                                          std::string_view proxy, std::string* postBytes,
                                          std::string_view referer, std::string* cookies,
                                          std::string_view extraHeaders, bool direct,
                                          std::string* newCookies, std::string* body) {
  std::string urlLocal, postLocal, cookiesLocal, newLocal;
  int32_t modeLocal = 0;
  std::string& address = url ? *url : urlLocal;
  std::string& postOut = postBytes ? *postBytes : postLocal;
  std::string& cookieText = cookies ? *cookies : cookiesLocal;
  std::string& responseCookies = newCookies ? *newCookies : newLocal;
  int32_t& requestedMode = mode ? *mode : modeLocal;

  // Cuts the fragment in the caller's own string, since address may refer to *url.
  const size_t hash = address.find('#');
  if (hash != std::string::npos) address.resize(hash);

  // A Referer line always follows the extra headers: the given referer, or else the trimmed
  // address. With empty extraHeaders the block starts with a CRLF.
  std::string block(extraHeaders);
  block += kCrLf;
  block += "Referer: ";
  block += referer.empty() ? TrimSpaces(address) : referer;

  // The method depends on postText alone, so a body passed only through postBytes with an empty
  // postText goes out as GET.
  const std::string_view method = postText.empty() ? "GET" : "POST";
  const int64_t seconds = TruncatedSeconds(timeoutSeconds);
  std::string raw;
  std::string fetched;
  if (direct) {
    // Seconds are clamped to ±1,000,000 so that the int32 and FetchDirect's multiplication by 1000
    // stay in range. Redirects are always followed on this path.
    fetched = FetchDirect(address, method, postText,
                          static_cast<int32_t>(std::clamp<int64_t>(seconds, -1000000, 1000000)),
                          &postOut, proxy, &cookieText, &responseCookies, block, true, &raw);
  } else {
    if (postOut.empty()) postOut.assign(postText);
    // A time-out within 1e-7 of zero uses the 120-second default. Otherwise the truncated seconds
    // are used: 2.9 gives 2000 ms, while 0.5 or a negative value gives a limit of zero or below,
    // which FetchOnWorker answers at once with an empty result.
    const int64_t limitMs =
        std::fabs(timeoutSeconds) < 1e-7f ? kWorkerDefaultLimitMs : seconds * 1000;
    fetched = FetchOnWorker(address, method, proxy, block, postOut, cookieText, false, limitMs,
                            &raw, &responseCookies);
  }
  // body receives the raw bytes. A detect mode turns into UTF-8, also in the caller's variable,
  // when the headers declare it; the return value is the decoded text.
  if (body) *body = fetched;
  if (requestedMode == kModeDetect && DeclaresUtf8(raw)) requestedMode = kModeUtf8;
  return DecodeResponseBytes(fetched, requestedMode);
}

}  // namespace qp
