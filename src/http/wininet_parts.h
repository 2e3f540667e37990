// The pieces of the second fetch path that its files share: the texts it takes apart, and one
// request run on the calling thread. Only the path's own files include this.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp::wininet {

inline constexpr std::string_view kCrLf = "\r\n";

// Lower-cases A-Z, stepping over two-byte characters so that a second byte in A-Z survives.
std::string LowerText(std::string_view text);
std::string Trimmed(std::string_view text);
// The pieces of `text` between CR LF pairs, empty ones included.
std::vector<std::string_view> SplitLines(std::string_view text);
// The text between `head` (exact) and the next CR LF after it; empty when either is missing.
std::string_view HeaderValueExact(std::string_view block, std::string_view head);
// Picks the proxy for one request from a proxy list: "host:port" serves every scheme,
// "http=host:port" (and "https=...") only its own; entries are separated by blanks or ";".
std::string ProxyFor(std::string_view list, bool secure);
// The address for libcurl from the parts the request is made of.
std::string BuildUrl(bool secure, std::string_view address);
std::string WithPort(std::string url, int32_t port);

// One request of this path.
struct RequestSpec {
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

struct Response {
  std::string body;        // raw, up to kMaxFetchedBodyBytes
  std::string rawHeaders;  // the final response's
};

// Runs one request on the calling thread and returns what arrived. A failure anywhere keeps
// whatever had arrived until then; an address that is no URL gets no request.
Response RunRequest(const RequestSpec& spec);

// The process-wide cookie store of the path: stores a cookie for `host` as a response line
// would set it ("data" holds the value and any attributes).
void StoreCookie(std::string_view host, std::string_view name, std::string_view data);

}  // namespace qp::wininet
