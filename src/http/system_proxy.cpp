/*
 * Picks the proxy for a URL from environment variables, trying names in a fixed order and
 * returning the first value that is set and non-empty.
 */
#include "http/system_proxy.h"

#include <cstdlib>
#include <initializer_list>

namespace qp {

std::string SystemProxyServer(std::string_view url) {
  std::string scheme(url.substr(0, 6));
  for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  const bool https = scheme == "https:";
  auto https_names = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  auto http_names = {"http_proxy", "all_proxy", "ALL_PROXY"};
  for (const char* name : https ? https_names : http_names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace qp
