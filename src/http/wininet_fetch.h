// The second page fetch: a request builder of its own, beside the request object, that parses
// the address itself, sends one header block, follows redirects, keeps cookies in a
// process-wide cookie store, and can run on the calling thread or on a worker under a time
// limit. Plain libcurl easy handles, one per fetch; the monitor does not use this path.
//
// Texts are the system's (GB18030) byte strings; bytes may hold zero bytes. Every function may
// be called from any thread; failures yield empty values and nothing throws.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

// The second fetch path's page fetch is HttpRequest::FetchPageWinInet (http/http_request.h); this
// header holds its parts.

// An endless body would exhaust memory with many fetches at once: the raw body stops at this
// size, keeping what arrived. The raw response headers stop at their own, smaller cap.
inline constexpr size_t kMaxFetchedBodyBytes = size_t{32} << 20;
inline constexpr size_t kMaxFetchedHeaderBytes = size_t{256} << 10;

// Time-outs of the calling-thread fetch when it is given 0 seconds: a request must end.
inline constexpr int32_t kDefaultConnectTimeoutMs = 60000;
inline constexpr int32_t kDefaultReceiveTimeoutMs = 30000;

// Runs one request on the calling thread and returns its raw body (what arrived before a
// failure or a time-out; empty when the connection failed). *rawHeaders (may be null) receives
// the final response's status line and header lines, each ending in CR LF, then CR LF. The
// response's cookies ("name=value; name=value") go to *newCookies and, when *cookies is not
// empty, are merged into it (MergeCookies). A non-empty *cookies is sent instead of the store's
// cookies and keeps the store unchanged; an empty one lets the store send and keep cookies.
std::string FetchDirect(std::string_view address, std::string_view method,
                        std::string_view postText, int32_t timeoutSeconds,
                        std::string* postBytes, std::string_view proxy, std::string* cookies,
                        std::string* newCookies, std::string_view headerBlock,
                        bool allowRedirects, std::string* rawHeaders);

// The record a worker fetch works on: seven byte strings, read on the way in and partly
// overwritten with the results.
using RequestRecord = std::array<std::string, 7>;
inline constexpr size_t kRecordAddress = 0;    // in: the address      back: the response body
inline constexpr size_t kRecordMethod = 1;     // in: "GET" or "POST"  back: the response's cookies
inline constexpr size_t kRecordProxy = 2;      // in: the proxy server, may be empty
inline constexpr size_t kRecordHeaders = 3;    // in: the header block
inline constexpr size_t kRecordBody = 4;       // in: the request body
inline constexpr size_t kRecordCookies = 5;    // in: the cookies      back: the raw headers
inline constexpr size_t kRecordNoRedirect = 6; // in: "真" or "假" (follow redirects)

// Runs the request of the record on the calling thread and writes the results back into it
// (item 0 stays empty when no connection was made). Each response cookie, "name=value;", goes
// to the cookie result and into the store. A set *cancel ends the transfer soon after; the
// record's results are then of no use.
void WorkerFetch(RequestRecord* record, const std::atomic<bool>* cancel = nullptr);

// Runs WorkerFetch on a worker thread of its own and waits for it up to timeLimitMs. At the
// limit it returns empty bytes at once and abandons the worker, which stops its transfer and
// cleans up by itself; the caller never waits for that. A limit of 0 or less returns empty at
// once. An address that is empty when trimmed returns empty; one that begins with neither
// "http://" nor "https://" gets "http://" in front. *rawHeaders and *newCookies (may be null)
// receive the worker's results when it finished in time.
std::string FetchOnWorker(std::string_view address, std::string_view method,
                          std::string_view proxy, std::string_view headerBlock,
                          std::string_view postBytes, std::string_view cookies, bool noRedirect,
                          int64_t timeLimitMs, std::string* rawHeaders,
                          std::string* newCookies);

// Merges the response's cookies into the caller's: a name the response sets takes the
// response's value, names it does not mention survive, "name=deleted" drops the name, repeated
// items are kept once. Blanks are removed from both texts, in both variables.
void MergeCookies(std::string* cookies, std::string* responseCookies);

// Address parts. The host is taken in lower case; without a scheme "http://" is assumed.
// HostOf: the host, with its port when keepPort. An IPv6 literal keeps its brackets.
std::string HostOf(std::string_view address, bool keepPort = false);
// PortOf: the explicit port, else 443 for an "https" address and 80 otherwise; 0 when the
// port text is not a number (the scheme's default is then used).
int32_t PortOf(std::string_view address);
// PathOf: from the first "/" after the host to the end, query included; "/" when none.
std::string PathOf(std::string_view address);

// Empties the process-wide cookie store of this fetch path.
void ClearFetchCookies();

}  // namespace qp
