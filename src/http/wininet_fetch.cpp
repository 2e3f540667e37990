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

#include "engine/keyword_search.h"
#include "http/body_decoding.h"
#include "http/request_url.h"
#include "http/tls_trust.h"
#include "platform/gbk_text.h"
#include "platform/literal.h"

namespace qp {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/30.0.1599.101 Safari/537.36";
constexpr std::string_view kWorkerAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";
constexpr std::string_view kCrLf = "\r\n";
constexpr long kMaxRedirects = 10;
constexpr int64_t kWorkerDefaultLimitMs = 120000;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases A-Z, stepping over two-byte characters so that a second byte in A-Z survives.
std::string LowerText(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (IsLeadByte(out[i])) {
      ++i;
    } else {
      out[i] = AsciiLower(out[i]);
    }
  }
  return out;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (from > text.size() || text.size() - from < needle.size()) return std::string_view::npos;
  const size_t last = text.size() - needle.size();
  for (size_t i = from; i <= last; ++i) {
    size_t k = 0;
    while (k < needle.size() && AsciiLower(text[i + k]) == AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return FindNoCase(text, needle) != std::string_view::npos;
}

std::string Trimmed(std::string_view text) { return std::string(TrimSpaces(text)); }

// The pieces of `text` between CR LF pairs, empty ones included.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t end = text.find(kCrLf);
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + kCrLf.size());
  }
}

// The text between `head` (exact) and the next CR LF after it; empty when either is missing.
std::string_view HeaderValueExact(std::string_view block, std::string_view head) {
  const size_t start = block.find(head);
  if (start == std::string_view::npos) return {};
  const size_t from = start + head.size();
  const size_t end = block.find(kCrLf, from);
  if (end == std::string_view::npos) return {};
  return block.substr(from, end - from);
}

// The same UTF-8 declaration test the status probe applies to response headers.
bool DeclaresUtf8(std::string_view headers) {
  return SearchKeywords(headers, "charset=utf-8|charset=\"utf-8\"|charset='utf-8'");
}

// Picks the proxy for one request from a proxy list: "host:port" serves every scheme,
// "http=host:port" (and "https=...") only its own; entries are separated by blanks or ";".
std::string ProxyFor(std::string_view list, bool secure) {
  const std::string_view wanted = secure ? "https=" : "http=";
  std::string any;
  bool perScheme = false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == ';')) ++i;
    size_t end = i;
    while (end < list.size() && list[end] != ' ' && list[end] != ';') ++end;
    const std::string_view entry = list.substr(i, end - i);
    i = end;
    if (entry.empty()) continue;
    if (entry.find('=') == std::string_view::npos) {
      if (any.empty()) any.assign(entry);
      continue;
    }
    perScheme = true;
    if (FindNoCase(entry, wanted) == 0) return std::string(entry.substr(wanted.size()));
  }
  return perScheme ? std::string() : any;
}

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The process-wide cookie store of this path: a libcurl share whose cookie jar every
// cookie-keeping fetch attaches to. Never destroyed, so an abandoned worker still winding down
// at the end of the process finds it intact.
class CookieStore {
 public:
  static CookieStore& Instance() {
    static CookieStore* const store = new CookieStore;
    return *store;
  }

  // Lets `handle` send the stored cookies for its address and keep those its responses set.
  void Attach(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share_);
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  }

  // Stores a cookie for `host` as a response line would set it ("data" holds the value and
  // any attributes).
  void Set(std::string_view host, std::string_view name, std::string_view data) {
    std::string line = "Set-Cookie: " + std::string(name) + "=" + std::string(data);
    if (!ContainsNoCase(data, "domain=")) line += "; domain=" + std::string(host);
    Apply(line);
  }

  void Clear() { Apply("ALL"); }

 private:
  CookieStore() {
    EnsureCurl();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieStore::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieStore::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }

  void Apply(const std::string& command) {
    CURL* handle = curl_easy_init();
    if (!handle) return;
    Attach(handle);
    curl_easy_setopt(handle, CURLOPT_COOKIELIST, command.c_str());
    curl_easy_cleanup(handle);
  }

  static std::mutex& MutexFor(void* self, curl_lock_data data) {
    auto* store = static_cast<CookieStore*>(self);
    const size_t index = static_cast<size_t>(data);
    return store->mutexes_[index < store->mutexes_.size() ? index : 0];
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    MutexFor(self, data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { MutexFor(self, data).unlock(); }

  CURLSH* share_ = nullptr;  // set once in the constructor
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

struct TransferSpec {
  std::string url;
  bool post = false;
  std::string_view body;
  std::string_view headerBlock;  // lines separated by CR LF; empty lines are skipped
  std::string userAgent;         // empty: none
  std::string proxy;             // empty: direct
  bool useCookieStore = false;
  bool followRedirects = false;
  int64_t connectTimeoutMs = 0;  // 0: libcurl's own
  int64_t idleTimeoutMs = 0;     // 0: none
  const std::atomic<bool>* cancel = nullptr;
};

struct TransferState {
  std::string body;
  std::string rawHeaders;
  int64_t idleTimeoutMs = 0;
  const std::atomic<bool>* cancel = nullptr;
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  SteadyClock::time_point lastActivity = SteadyClock::now();
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t n = size * count;
  const size_t room = kMaxFetchedBodyBytes - state->body.size();
  state->body.append(data, std::min(n, room));
  state->lastActivity = SteadyClock::now();
  return n <= room ? n : 0;  // past the cap: keep what fits, end the transfer
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  // Only the final response's headers count, not those of a redirect or a 100 Continue.
  if (line.starts_with("HTTP/")) state->rawHeaders.clear();
  const size_t room = kMaxFetchedHeaderBytes - state->rawHeaders.size();
  state->rawHeaders.append(line.substr(0, std::min(n, room)));
  state->lastActivity = SteadyClock::now();
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
  auto* state = static_cast<TransferState*>(user);
  if (state->cancel && state->cancel->load(std::memory_order_relaxed)) return 1;
  const auto now = SteadyClock::now();
  if (dlNow != state->lastDown || ulNow != state->lastUp) {
    state->lastDown = dlNow;
    state->lastUp = ulNow;
    state->lastActivity = now;
  }
  if (state->idleTimeoutMs > 0 &&
      now - state->lastActivity > std::chrono::milliseconds(state->idleTimeoutMs)) {
    return 1;
  }
  return 0;
}

// Runs one request and returns what arrived: the raw body (up to the cap) and the final
// response's raw headers. A failure anywhere keeps whatever had arrived until then.
TransferState Transfer(const TransferSpec& spec) {
  EnsureCurl();
  TransferState state;
  state.idleTimeoutMs = spec.idleTimeoutMs;
  state.cancel = spec.cancel;
  std::optional<std::string> url = RequestUrl(spec.url);
  if (!url) return state;  // not a URL: no request, as when no answer comes
  CURL* handle = curl_easy_init();
  if (!handle) return state;

  curl_slist* headers = nullptr;
  for (std::string_view line : SplitLines(spec.headerBlock)) {
    // A lone CR or LF inside a line would start a header of its own on the wire.
    if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) continue;
    headers = curl_slist_append(headers, std::string(line).c_str());
  }
  // The body goes out at once, as the other side of this path never waited for a go-ahead.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(handle, CURLOPT_URL, url->c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // An abandoned fetch must not wait for a hung name lookup to finish when it is cleaned up.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (!spec.userAgent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, spec.userAgent.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, spec.proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, spec.followRedirects ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (spec.post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(spec.body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, spec.body.data());
  }
  // A handle of its own per request: no connection or name is carried to the next one.
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  const std::string caFile = TrustedCaFile();
  if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
  if (spec.useCookieStore) CookieStore::Instance().Attach(handle);
  if (spec.connectTimeoutMs > 0) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(spec.connectTimeoutMs));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  curl_slist_free_all(headers);
  return state;
}

// The address for libcurl from the parts the request is made of.
std::string BuildUrl(bool secure, std::string_view address) {
  std::string url = secure ? "https://" : "http://";
  url += HostOf(address);
  return url;
}

std::string WithPort(std::string url, int32_t port) {
  if (port > 0 && port <= 65535) {
    url += ':';
    url += std::to_string(port);
  }
  return url;
}

int64_t TruncatedSeconds(float seconds) {
  if (!(seconds > -2e6f && seconds < 2e6f)) return 0;  // also NaN
  return static_cast<int64_t>(std::trunc(seconds));
}

}  // namespace

std::string HostOf(std::string_view address, bool keepPort) {
  std::string lower = LowerText(address);
  if (!lower.ends_with('/')) lower += '/';
  std::string_view scheme = "https://";
  if (!lower.starts_with(scheme)) {
    scheme = "http://";
    if (lower.find(scheme) == std::string::npos) lower.insert(0, scheme);
  }
  const size_t start = lower.find(scheme) + scheme.size();
  // A query may follow the host directly ("a.com?q=1"); it is no part of the host.
  const size_t end = lower.find_first_of("/?", start);
  std::string host = lower.substr(start, end - start);
  if (keepPort) return host;
  // An IPv6 literal holds colons of its own; its port colon follows the closing bracket.
  const size_t from = host.starts_with('[') ? std::min(host.find(']'), host.size()) : 0;
  const size_t colon = host.find(':', from);
  if (colon != std::string::npos) host.resize(colon);
  return host;
}

int32_t PortOf(std::string_view address) {
  const std::string host = HostOf(address, true);
  const size_t from = host.starts_with('[') ? std::min(host.find(']'), host.size()) : 0;
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos || colon < from) {
    return LowerText(address.substr(0, 5)) == "https" ? 443 : 80;
  }
  const std::string_view digits = std::string_view(host).substr(colon + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  return ReadInteger(digits);
}

std::string PathOf(std::string_view address) {
  const std::string host = HostOf(address);
  size_t at = FindNoCase(address, host);
  if (at == std::string_view::npos) at = 0;
  const size_t slash = address.find_first_of("/?", at + host.size());
  if (slash == std::string_view::npos) return "/";
  if (address[slash] == '?') {
    std::string path = "/";
    path += address.substr(slash);
    return path;
  }
  return std::string(address.substr(slash));
}

void MergeCookies(std::string* cookies, std::string* responseCookies) {
  std::string ownLocal, responseLocal;
  std::string& own = cookies ? *cookies : ownLocal;
  std::string& response = responseCookies ? *responseCookies : responseLocal;
  std::erase(own, ' ');
  std::erase(response, ' ');

  auto itemsOf = [](std::string_view text) {
    std::vector<std::string_view> items;
    size_t start = 0;
    while (start <= text.size()) {
      const size_t end = std::min(text.find(';', start), text.size());
      if (end > start) items.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return items;
  };
  auto nameOf = [](std::string_view item) { return TrimSpaces(item.substr(0, item.find('='))); };

  std::vector<std::string_view> merged = itemsOf(response);
  const size_t responseCount = merged.size();
  for (std::string_view item : itemsOf(own)) {
    const bool named = std::any_of(merged.begin(), merged.begin() + responseCount,
                                   [&](std::string_view r) { return nameOf(r) == nameOf(item); });
    if (!named) merged.push_back(item);
  }

  std::vector<std::string_view> kept;
  for (std::string_view item : merged) {
    if (item.ends_with("=deleted")) continue;
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(item);
  }
  std::string result;
  for (std::string_view item : kept) {
    if (!result.empty()) result += "; ";
    result += item;
  }
  own = std::move(result);
}

std::string FetchDirect(std::string_view address, std::string_view method,
                        std::string_view postText, int32_t timeoutSeconds,
                        std::string* postBytes, std::string_view proxy, std::string* cookies,
                        std::string* newCookies, std::string_view headerBlock,
                        bool allowRedirects, std::string* rawHeaders) {
  std::string postLocal, cookiesLocal, newLocal;
  std::string& bodyOut = postBytes ? *postBytes : postLocal;
  std::string& cookieText = cookies ? *cookies : cookiesLocal;
  std::string& responseCookies = newCookies ? *newCookies : newLocal;

  const bool secure = LowerText(address.substr(0, 5)) == "https";
  TransferSpec spec;
  const int64_t timeoutMs = int64_t{timeoutSeconds} * 1000;
  spec.connectTimeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultConnectTimeoutMs;
  spec.idleTimeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultReceiveTimeoutMs;

  if (ContainsNoCase(headerBlock, "User-Agent:")) {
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
  spec.useCookieStore = cookieText.empty();
  spec.followRedirects = allowRedirects;

  std::string block(headerBlock);
  auto addLine = [&block](std::string_view line) {
    if (!block.empty()) block += kCrLf;
    block += line;
  };
  if (block.find("Accept:") == std::string::npos) addLine("Accept: */*");
  if (block.find("Accept-Language:") == std::string::npos) addLine("Accept-Language: zh-cn");
  if (block.find("Content-Type:") == std::string::npos) {
    addLine("Content-Type: application/x-www-form-urlencoded");
  }
  if (!cookieText.empty()) addLine("Cookie: " + cookieText);
  spec.headerBlock = block;

  if (method == "POST") {
    if (bodyOut.empty()) bodyOut.assign(postText);
    spec.post = true;
    spec.body = bodyOut;
  }

  TransferState result = Transfer(spec);

  // Set-Cookie in any letter case is read as one.
  for (size_t at = FindNoCase(result.rawHeaders, "Set-Cookie"); at != std::string::npos;
       at = FindNoCase(result.rawHeaders, "Set-Cookie", at + 10)) {
    result.rawHeaders.replace(at, 10, "Set-Cookie");
  }
  std::string found;
  for (std::string_view line : SplitLines(result.rawHeaders)) {
    if (line.find("Set-Cookie") == std::string_view::npos) continue;
    std::string value;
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
    found += value + "; ";
  }
  if (!found.empty()) found.resize(found.size() - 2);
  responseCookies = std::move(found);
  if (!cookieText.empty()) MergeCookies(&cookieText, &responseCookies);

  if (rawHeaders) *rawHeaders = std::move(result.rawHeaders);
  return std::move(result.body);
}

void WorkerFetch(RequestRecord* record, const std::atomic<bool>* cancel) {
  if (!record) return;
  RequestRecord& r = *record;
  const std::string address = r[kRecordAddress];
  const std::string cookieText = r[kRecordCookies];
  const std::string& body = r[kRecordBody];
  const bool post = r[kRecordMethod] == "POST";

  const bool secure = ContainsNoCase(address, "https://");
  int32_t port = PortOf(address);
  if (secure && HostOf(address, true) == HostOf(address)) port = 443;

  TransferSpec spec;
  spec.cancel = cancel;
  std::string block = r[kRecordHeaders];
  spec.userAgent = ContainsNoCase(block, "User-Agent:")
                       ? Trimmed(HeaderValueExact(block, "User-Agent:"))
                       : std::string(kDefaultUserAgent);
  if (!r[kRecordProxy].empty()) spec.proxy = ProxyFor("http=" + r[kRecordProxy], secure);
  spec.useCookieStore = TrimSpaces(cookieText).empty();
  spec.followRedirects = r[kRecordNoRedirect] == QP_T("假");
  spec.url = WithPort(BuildUrl(secure, address), port) + PathOf(address);

  const std::string blockBefore = block;
  auto addLine = [&block](std::string_view line) {
    block += kCrLf;
    block += line;
  };
  if (!ContainsNoCase(blockBefore, "Accept")) addLine(kWorkerAccept);
  if (!ContainsNoCase(blockBefore, "Referer")) addLine("Referer: " + address);
  if (!ContainsNoCase(blockBefore, "Accept-Language")) addLine("Accept-Language: zh-cn");
  if (post && !body.empty()) {
    if (!ContainsNoCase(block, "Content-Type")) {
      addLine("Content-Type: application/x-www-form-urlencoded");
    }
    if (!ContainsNoCase(block, "Content-Length")) {
      addLine("Content-Length: " + std::to_string(body.size()));
    }
  }
  // On a line of its own: glued to the line before, the cookies would never be sent.
  if (!cookieText.empty()) addLine("Cookie: " + cookieText);
  spec.headerBlock = block;
  spec.post = post;
  if (post) spec.body = body;

  TransferState result = Transfer(spec);
  if (cancel && cancel->load()) return;

  const std::string host = HostOf(address);
  std::string found;
  for (std::string_view line : SplitLines(result.rawHeaders)) {
    const size_t marker = FindNoCase(line, "Set-Cookie: ");
    if (marker == std::string_view::npos) continue;
    const std::string_view cookie = line.substr(marker + 12);
    // A cookie without attributes has no ";": then the whole of it is the value.
    const std::string_view value = cookie.substr(0, cookie.find(';'));
    found += std::string(value) + ";";
    // The transfer itself kept its cookies when it used the store; when the caller's own
    // cookies were sent instead, the response's cookies still go into the store.
    const size_t equals = cookie.find('=');
    if (!spec.useCookieStore && equals != std::string_view::npos && equals > 0) {
      CookieStore::Instance().Set(host, cookie.substr(0, equals), cookie.substr(equals + 1));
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
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;     // guarded by mutex
  RequestRecord record;  // the worker's until done is set; the caller's after
};

}  // namespace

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
  if (!shared->finished.wait_until(lock, deadline, [&] { return shared->done; })) {
    // Out of time: the worker stops its transfer at its next progress call and cleans up.
    shared->cancel.store(true);
    return {};
  }
  if (rawHeaders) *rawHeaders = std::move(r[kRecordCookies]);
  if (newCookies) *newCookies = std::move(r[kRecordMethod]);
  return std::move(r[kRecordAddress]);
}

std::string FetchPageWinInet(std::string* url, std::string_view postText, int32_t* mode,
                             float timeoutSeconds, std::string_view proxy,
                             std::string* postBytes, std::string_view referer,
                             std::string* cookies, std::string_view extraHeaders, bool direct,
                             std::string* newCookies, std::string* body) {
  std::string urlLocal, postLocal, cookiesLocal, newLocal;
  int32_t modeLocal = 0;
  std::string& address = url ? *url : urlLocal;
  std::string& postOut = postBytes ? *postBytes : postLocal;
  std::string& cookieText = cookies ? *cookies : cookiesLocal;
  std::string& responseCookies = newCookies ? *newCookies : newLocal;
  int32_t& requestedMode = mode ? *mode : modeLocal;

  const size_t hash = address.find('#');
  if (hash != std::string::npos) address.resize(hash);

  std::string block(extraHeaders);
  block += kCrLf;
  block += "Referer: ";
  block += referer.empty() ? TrimSpaces(address) : referer;

  const std::string_view method = postText.empty() ? "GET" : "POST";
  const int64_t seconds = TruncatedSeconds(timeoutSeconds);
  std::string raw;
  std::string fetched;
  if (direct) {
    fetched = FetchDirect(address, method, postText,
                          static_cast<int32_t>(std::clamp<int64_t>(seconds, -1000000, 1000000)),
                          &postOut, proxy, &cookieText, &responseCookies, block, true, &raw);
  } else {
    if (postOut.empty()) postOut.assign(postText);
    const int64_t limitMs =
        std::fabs(timeoutSeconds) < 1e-7f ? kWorkerDefaultLimitMs : seconds * 1000;
    fetched = FetchOnWorker(address, method, proxy, block, postOut, cookieText, false, limitMs,
                            &raw, &responseCookies);
  }
  if (body) *body = fetched;
  if (requestedMode == kModeDetect && DeclaresUtf8(raw)) requestedMode = kModeUtf8;
  return DecodeResponseBytes(fetched, requestedMode);
}

void ClearFetchCookies() { CookieStore::Instance().Clear(); }

}  // namespace qp
