// One request of the second fetch path, run on the calling thread with a handle of its own, and
// the path's process-wide cookie store.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include "http/curl_setup.h"
#include "http/wininet_fetch.h"
#include "http/wininet_parts.h"
#include "text/ascii.h"

namespace qp::wininet {
namespace {

using SteadyClock = std::chrono::steady_clock;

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
    if (!ContainsIgnoringCase(data, "domain=")) line += "; domain=" + std::string(host);
    Apply(line);
  }

  void Clear() { Apply("ALL"); }

 private:
  CookieStore() {
    EnsureCurlInitialised();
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

// What a request's callbacks keep.
struct TransferState {
  Response response;
  int64_t idleTimeoutMs = 0;
  const std::atomic<bool>* cancel = nullptr;
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  SteadyClock::time_point lastActivity = SteadyClock::now();
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t n = size * count;
  const size_t room = kMaxFetchedBodyBytes - state->response.body.size();
  state->response.body.append(data, std::min(n, room));
  state->lastActivity = SteadyClock::now();
  return n <= room ? n : 0;  // past the cap: keep what fits, end the transfer
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  // Only the final response's headers count, not those of a redirect or a 100 Continue.
  if (line.starts_with("HTTP/")) state->response.rawHeaders.clear();
  const size_t room = kMaxFetchedHeaderBytes - state->response.rawHeaders.size();
  state->response.rawHeaders.append(line.substr(0, std::min(n, room)));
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

}  // namespace

Response RunRequest(const RequestSpec& spec) {
  EnsureCurlInitialised();
  TransferState state;
  state.idleTimeoutMs = spec.idleTimeoutMs;
  state.cancel = spec.cancel;
  CURL* handle = curl_easy_init();
  if (!handle) return std::move(state.response);
  // An address that is no URL gets no request, as when no answer comes.
  if (!SetCommonOptions(handle, spec.url)) {
    curl_easy_cleanup(handle);
    return std::move(state.response);
  }

  curl_slist* headers = nullptr;
  for (std::string_view line : SplitLines(spec.headerBlock)) {
    // A lone CR or LF inside a line would start a header of its own on the wire.
    if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) continue;
    headers = curl_slist_append(headers, std::string(line).c_str());
  }
  // The body goes out at once, as the other side of this path never waited for a go-ahead.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (!spec.userAgent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, spec.userAgent.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, spec.proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, spec.followRedirects ? 1L : 0L);
  if (spec.post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(spec.body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, spec.body.data());
  }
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
  return std::move(state.response);
}

void StoreCookie(std::string_view host, std::string_view name, std::string_view data) {
  CookieStore::Instance().Set(host, name, data);
}

}  // namespace qp::wininet

namespace qp {

void ClearFetchCookies() { wininet::CookieStore::Instance().Clear(); }

}  // namespace qp
