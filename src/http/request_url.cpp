#include "http/request_url.h"

#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "text/text_codec.h"

namespace qp {
namespace {

// The percent-encode sets of the URL Standard, as the bytes of the UTF-8 text they escape.
// Every set holds the C0 controls and everything above "~"; each adds a few ASCII characters.
enum class EncodeSet { kPath, kQuery, kUserinfo };

bool NeedsEscape(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kQuery:  // the special-query set: http and https are special schemes
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::kPath:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return NeedsEscape(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void AppendEscaped(std::string_view text, EncodeSet set, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c, set)) {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(ch);
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool IsSchemeText(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// The bytes no domain may hold (the URL Standard's forbidden domain code points, in ASCII).
bool HasForbiddenDomainByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x21 || c == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
           c == '|';
  });
}

// A host name as the URL Standard's host parser leaves it for the request: decoded, checked for
// characters no domain may hold, and in IDNA form when it is not plain ASCII. libcurl could do
// the mapping itself, but it reads the name in the process locale's character set, so under a
// C locale (a service, a cron job) every non-ASCII host would fail; libidn2's UTF-8 entry does not
// depend on the locale.
std::optional<std::string> HostForRequest(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return {};
    }
    return std::string(host);  // an IPv6 literal
  }
  std::string name = PercentDecoded(host);
  if (name.empty() || HasForbiddenDomainByte(name)) return {};
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return name;
  if (!IsValidUtf8(name)) return {};
  char* mapped = nullptr;
  int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                     reinterpret_cast<uint8_t**>(&mapped), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) {
    // Names valid only under the older, transitional mapping (such as "ß" in some registries).
    rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                        reinterpret_cast<uint8_t**>(&mapped), IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK || mapped == nullptr) {
    idn2_free(mapped);
    return {};
  }
  std::string result(mapped);
  idn2_free(mapped);
  // The mapping turns full-width punctuation, as a Chinese input method types it, into ASCII:
  // "＠" becomes "@" and "／" "/". Such a host would name another site: it is refused.
  if (result.empty() || HasForbiddenDomainByte(result)) return {};
  return result;
}

bool IsPort(std::string_view port) {
  if (port.empty()) return true;  // "host:" means the scheme's port
  if (port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 65535;
}

}  // namespace

std::optional<std::string> RequestUrl(std::string_view address) {
  std::string utf8;
  if (!TextToUtf8(address, &utf8)) return {};
  // A browser drops tabs and line breaks wherever they stand, and controls and blanks around
  // the whole address.
  std::erase_if(utf8, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  std::string_view text = utf8;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  text = text.substr(0, text.find('#'));

  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || !IsSchemeText(text.substr(0, schemeEnd))) return {};
  std::string_view scheme = text.substr(0, schemeEnd);
  std::string_view rest = text.substr(schemeEnd + 3);

  const size_t authorityEnd = rest.find_first_of("/?\\");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

  std::string url(scheme);
  url += "://";
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    AppendEscaped(userinfo.substr(0, colon), EncodeSet::kUserinfo, &url);
    if (colon != std::string_view::npos) {
      url += ':';
      AppendEscaped(userinfo.substr(colon + 1), EncodeSet::kUserinfo, &url);
    }
    url += '@';
    authority = authority.substr(at + 1);
  }
  // The port follows the last colon that is not inside an IPv6 literal's brackets.
  size_t portColon = authority.rfind(':');
  if (portColon != std::string_view::npos &&
      authority.find(']', portColon) != std::string_view::npos) {
    portColon = std::string_view::npos;
  }
  std::string_view port;
  if (portColon != std::string_view::npos) {
    port = authority.substr(portColon + 1);
    authority = authority.substr(0, portColon);
  }
  std::optional<std::string> host = HostForRequest(authority);
  if (!host || !IsPort(port)) return {};
  url += *host;
  if (!port.empty()) {
    url += ':';
    url += port;
  }

  const size_t queryAt = rest.find('?');
  std::string path(rest.substr(0, queryAt));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  AppendEscaped(path, EncodeSet::kPath, &url);
  if (queryAt != std::string_view::npos) {
    url += '?';
    AppendEscaped(rest.substr(queryAt + 1), EncodeSet::kQuery, &url);
  }
  return url;
}

}  // namespace qp
