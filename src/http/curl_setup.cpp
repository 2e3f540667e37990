#include "http/curl_setup.h"

#include <mutex>
#include <optional>
#include <string>

#include "http/request_url.h"
#include "http/tls_trust.h"

namespace qp {

void EnsureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool SetCommonOptions(CURL* handle, std::string_view address) {
  const std::optional<std::string> url = RequestUrl(address);
  if (!url) return false;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(handle, CURLOPT_URL, url->c_str()));
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  // A lookup that has run out of time must not hold its caller until the resolver thread ends:
  // with this the thread is left to finish on its own.
  set(curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L));
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  // HTTP/1.1 only: the header readers look for names in the letter case the site sends.
  set(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects));
  // Every request opens its own connection and looks its name up afresh. The transfer loop's
  // handles share one multi handle, whose connection pool and DNS cache would otherwise carry a
  // connection or an address from one check to the next, and a site that stopped accepting
  // connections would go on being reported up over a connection opened before. The system
  // resolver's own cache (nscd, systemd-resolved) still serves.
  set(curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L));
  set(curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L));
  set(curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
  const std::string caFile = TrustedCaFile();
  if (!caFile.empty()) set(curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str()));
  return ok;
}

}  // namespace qp
