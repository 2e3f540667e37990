// The system's proxy setting, which a page fetch uses when asked for the "IE" proxy. On this
// platform that is the proxy environment that browsers and command-line tools share.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// The proxy for `url`: https_proxy (or HTTPS_PROXY) for an https:// address, http_proxy
// otherwise (not HTTP_PROXY, which a CGI environment lets any client set), each falling back
// to all_proxy / ALL_PROXY. "" when none is set. Thread-safe as long as nobody changes the
// environment meanwhile.
std::string SystemProxyServer(std::string_view url);

}  // namespace qp
