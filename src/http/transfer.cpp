#include "http/transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>

#include "http/curl_setup.h"
#include "text/ascii.h"

namespace qp {
namespace {

// What the request object announces itself as when the caller sets no User-Agent.
constexpr char kDefaultUserAgent[] = "Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)";

// Flags of the certificate errors a caller may choose to ignore.
constexpr int32_t kIgnoreUnknownAuthority = 0x0100;
constexpr int32_t kIgnoreWrongUsage = 0x0200;
constexpr int32_t kIgnoreNameMismatch = 0x1000;
constexpr int32_t kIgnoreDateInvalid = 0x2000;

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::shared_ptr<Transfer> Transfer::Create(const TransferSpec& spec) {
  std::shared_ptr<Transfer> transfer(new Transfer());
  if (!transfer->Configure(spec)) return nullptr;
  return transfer;
}

Transfer::~Transfer() { ReleaseHandle(); }

void Transfer::ReleaseHandle() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  easy_ = nullptr;
  curl_slist_free_all(headerList_);
  headerList_ = nullptr;
}

bool Transfer::Configure(const TransferSpec& spec) {
  timeouts_ = spec.timeouts;
  body_ = spec.body;
  uploadSize_ = static_cast<curl_off_t>(body_.size());
  easy_ = curl_easy_init();
  // An address that cannot be made into a URL gets no request, like one that gets no answer.
  return easy_ != nullptr && SetCommonOptions(easy_, spec.url) && SetHeaders(spec) &&
         SetMethodAndBody(spec.method) && SetLimits(spec) && SetProxyAndCredentials(spec) &&
         SetCallbacks();
}

bool Transfer::SetHeaders(const TransferSpec& spec) {
  bool hasContentType = false;
  for (const auto& [name, value] : spec.headers) {
    if (EqualsIgnoringCase(name, "Content-Type")) hasContentType = true;
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headerList_, line.c_str());
    if (grown == nullptr) return false;
    headerList_ = grown;
  }
  // The request carries what its owner set and nothing libcurl would add on its own.
  std::vector<const char*> suppressed = {"Expect:"};
  if (!hasContentType) suppressed.push_back("Content-Type:");
  for (const char* line : suppressed) {
    curl_slist* grown = curl_slist_append(headerList_, line);
    if (grown == nullptr) return false;
    headerList_ = grown;
  }
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy_, CURLOPT_USERAGENT, kDefaultUserAgent));  // unless a header says
  set(curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_));
  set(curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  return ok;
}

bool Transfer::SetMethodAndBody(const std::string& method) {
  CURL* e = easy_;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  if (!body_.empty()) {
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, uploadSize_));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data()));
    if (method != "POST") set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()));
  } else if (method == "GET") {
    set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  } else if (method == "HEAD") {
    set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
  } else if (method == "POST") {
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, ""));
  } else {
    set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }
  return ok;
}

bool Transfer::SetLimits(const TransferSpec& spec) {
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  // The body reaches the program as sent; our own decoder undoes gzip.
  set(curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L));
  set(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, spec.followRedirects ? 1L : 0L));
  const TransferTimeouts& t = spec.timeouts;
  if (t.resolveMs > 0 && t.connectMs > 0) {
    // A backstop for what the loop enforces phase by phase (it also covers a redirect's host).
    set(curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(t.resolveMs) + static_cast<long>(t.connectMs)));
  }
  const int32_t ignored = spec.ignoredCertificateErrors;
  if (ignored & (kIgnoreUnknownAuthority | kIgnoreWrongUsage | kIgnoreDateInvalid)) {
    set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L));
  }
  if (ignored & kIgnoreNameMismatch) set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L));
  return ok;
}

bool Transfer::SetProxyAndCredentials(const TransferSpec& spec) {
  CURL* e = easy_;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  if (spec.proxy == ProxyChoice::kNone) {
    set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
  } else if (spec.proxy == ProxyChoice::kServer) {
    std::string bypass = spec.proxyBypass;
    std::replace(bypass.begin(), bypass.end(), ';', ',');
    set(curl_easy_setopt(e, CURLOPT_PROXY, spec.proxyServer.c_str()));
    set(curl_easy_setopt(e, CURLOPT_NOPROXY, bypass.c_str()));
  }
  if (!spec.userName.empty()) {
    set(curl_easy_setopt(e, CURLOPT_USERNAME, spec.userName.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PASSWORD, spec.password.c_str()));
    set(curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY));
  }
  if (!spec.proxyUserName.empty()) {
    set(curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, spec.proxyUserName.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, spec.proxyPassword.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY));
  }
  if (!spec.clientCertificate.empty()) {
    set(curl_easy_setopt(e, CURLOPT_SSLCERT, spec.clientCertificate.c_str()));
  }
  return ok;
}

bool Transfer::SetCallbacks() {
  CURL* e = easy_;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(e, CURLOPT_PRIVATE, this));
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::OnBody));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, this));
  set(curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket));
  set(curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this));
  set(curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected));
  set(curl_easy_setopt(e, CURLOPT_PREREQDATA, this));
  set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress));
  set(curl_easy_setopt(e, CURLOPT_XFERINFODATA, this));
  set(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
  return ok;
}

void Transfer::NoteConnection() {
  // The loop's "connected" comes after the TLS handshake; a peer address on the socket says
  // the TCP connection stood. The socket is still libcurl's and open here.
  if (connected_ || socket_ < 0) return;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  tcpConnected_ = getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

void Transfer::MarkStarted(Clock::time_point now) {
  started_ = now;
  lastActivity_ = now;
}

Transfer::Clock::time_point Transfer::Deadline() const {
  Clock::time_point from;
  int32_t ms;
  if (!resolved_) {
    from = started_, ms = timeouts_.resolveMs;
  } else if (!connected_) {
    from = resolvedAt_, ms = timeouts_.connectMs;
  } else {
    from = lastActivity_, ms = sent_ ? timeouts_.receiveMs : timeouts_.sendMs;
  }
  const Clock::time_point wait{Clock::duration(waitDeadline_.load(std::memory_order_relaxed))};
  if (ms <= 0) return wait;
  return std::min(wait, from + std::chrono::milliseconds(ms));
}

// The callbacks run inside libcurl: no exception may leave them. Running out of memory ends
// the transfer as a failure.
size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) try {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->lastActivity_ = Clock::now();
  std::string_view line = WithoutLineEnd(std::string_view(data, n));
  if (line.substr(0, 5) == "HTTP/") {
    // A new response starts (after an interim 1xx or a followed redirect): only the last counts.
    t->headerLines_.clear();
    t->headerBytes_ = 0;
    t->statusText_.clear();
    size_t codeAt = line.find(' ');
    size_t textAt = codeAt == std::string_view::npos ? codeAt : line.find(' ', codeAt + 1);
    if (textAt != std::string_view::npos) t->statusText_ = line.substr(textAt + 1);
  } else if (!line.empty()) {
    t->headerBytes_ += line.size() + 2;
    if (t->headerBytes_ > kMaxResponseHeaderBytes) {
      t->headersTooLarge_ = true;
      return 0;
    }
    t->headerLines_.emplace_back(line);
  }
  return n;
} catch (...) {
  return 0;
}

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self) try {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->lastActivity_ = Clock::now();
  // Up to the cap, and while the body budget has room: past either, the transfer ends and what
  // arrived until then is kept. The buffer never grows past the cap, so the cap bounds memory,
  // not just the length.
  const size_t room = kMaxResponseBytes - t->received_.size();
  const size_t take = std::min(n, room);
  if (!AppendCounted(&t->received_, std::string_view(data, take), kMaxResponseBytes, &t->lease_) ||
      take < n) {
    t->capped_ = true;
    return 0;  // ends the transfer
  }
  return n;
} catch (...) {
  return 0;
}

curl_socket_t Transfer::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(self);
  if (!t->resolved_) {
    t->resolved_ = true;
    t->resolvedAt_ = Clock::now();
  }
  int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  t->socket_ = fd;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int Transfer::OnConnected(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  const auto now = Clock::now();
  if (!t->resolved_) t->resolved_ = true, t->resolvedAt_ = now;  // a reused connection
  if (!t->connected_) {
    t->connected_ = true;
    t->connectedAt_ = now;
    t->lastActivity_ = now;
    t->sent_ = t->uploadSize_ == 0;
  }
  return CURL_PREREQFUNC_OK;
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulNow) {
  auto* t = static_cast<Transfer*>(self);
  if (t->connected_ && ulNow > t->uploaded_) {
    t->uploaded_ = ulNow;
    t->lastActivity_ = Clock::now();
    if (ulNow >= t->uploadSize_) t->sent_ = true;
  }
  return 0;
}

TransferFacts Transfer::ReadFacts(CURLcode code) const {
  TransferFacts facts;
  long verifyResult = 0, osErrno = 0;
  if (easy_ != nullptr) {
    curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
  }
  ClassifyTransfer(code, verifyResult, osErrno,
                   {resolved_, connected_, tcpConnected_, headersTooLarge_, capped_}, &facts);
  facts.capped = capped_;
  if (code != CURLE_OK) facts.detail = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(code);
  if (facts.failure == TransferFailure::kNone) facts.detail.clear();

  auto ms = [](curl_off_t us) { return static_cast<int32_t>(std::min<curl_off_t>(us / 1000, INT32_MAX)); };
  auto info = [this](CURLINFO what) {
    curl_off_t us = 0;
    if (easy_ == nullptr || curl_easy_getinfo(easy_, what, &us) != CURLE_OK) return curl_off_t{0};
    return us;
  };
  // libcurl leaves a phase it never reached at 0; a phase of a reached step may be 0 ms too.
  if (resolved_) facts.lookupMs = ms(info(CURLINFO_NAMELOOKUP_TIME_T));
  if (connected_) {
    facts.connectMs = ms(info(CURLINFO_CONNECT_TIME_T));
    if (const curl_off_t tls = info(CURLINFO_APPCONNECT_TIME_T); tls > 0) facts.tlsMs = ms(tls);
    if (const curl_off_t first = info(CURLINFO_STARTTRANSFER_TIME_T); first > 0) {
      facts.firstByteMs = ms(first);
    }
  }
  // The loop may end a transfer libcurl still counted as running: its own clock says how long.
  facts.totalMs = started_ == Clock::time_point{}
                      ? 0
                      : ms(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() -
                                                                                  started_)
                               .count());
  if (connected_ && easy_ != nullptr) {
    char* ip = nullptr;
    long port = 0;
    curl_easy_getinfo(easy_, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(easy_, CURLINFO_PRIMARY_PORT, &port);
    if (ip != nullptr && *ip != '\0') {
      const std::string host(ip);
      facts.peer = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                   std::to_string(port);
    }
  }
  return facts;
}

void Transfer::Finish(CURLcode code) {
  TransferResult result;
  result.facts = ReadFacts(code);
  long status = 0;
  if (easy_ != nullptr) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  const bool answered = code == CURLE_OK || (capped_ && code == CURLE_WRITE_ERROR);
  if (answered && status > 0) {
    result.complete = true;
    result.status = static_cast<int32_t>(status);
    result.statusText = std::move(statusText_);
    for (size_t i = 0; i < headerLines_.size(); ++i) {
      if (i > 0) result.headers += "\r\n";
      result.headers += headerLines_[i];
    }
    result.body = std::move(received_);
    result.lease = std::move(lease_);
    result.capped = capped_;
  }
  ReleaseHandle();
  headerLines_.clear();
  std::string().swap(received_);  // frees the block; assigning "" would keep it
  lease_.Release();
  std::function<void()> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    result_ = std::move(result);
    ready.swap(ready_);
  }
  finishedChanged_.notify_all();
  // Last: the owner may go on, and forget this transfer, as soon as it is told.
  if (ready) ready();
}

void Transfer::NotifyWhenFinished(Clock::time_point deadline, std::function<void()> ready) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) {
      ready_ = std::move(ready);
      waitDeadline_.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
      return;
    }
  }
  ready();
}

void Transfer::ForgetReady() {
  std::function<void()> forgotten;
  std::lock_guard<std::mutex> lock(mutex_);
  forgotten.swap(ready_);
}

bool Transfer::WaitUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finishedChanged_.wait_until(lock, deadline, [this] { return finished_; });
}

bool Transfer::WaitForever() {
  std::unique_lock<std::mutex> lock(mutex_);
  finishedChanged_.wait(lock, [this] { return finished_; });
  return true;
}

bool Transfer::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

TransferResult Transfer::TakeResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(result_);
}

}  // namespace qp
