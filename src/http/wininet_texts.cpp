// The texts of the second fetch path: header blocks, proxy lists, address parts and cookies.
#include <algorithm>
#include <vector>

#include "http/wininet_fetch.h"
#include "http/wininet_parts.h"
#include "text/ascii.h"
#include "text/gbk_text.h"

namespace qp::wininet {

// Lower-cases A-Z, stepping over two-byte characters so that a second byte in A-Z survives.
std::string LowerText(std::string_view text) { return AsciiLowered(text, true); }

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
    if (FindIgnoringCase(entry, wanted) == 0) return std::string(entry.substr(wanted.size()));
  }
  return perScheme ? std::string() : any;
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

}  // namespace qp::wininet

namespace qp {

using wininet::LowerText;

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
  size_t at = FindIgnoringCase(address, host);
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

}  // namespace qp
