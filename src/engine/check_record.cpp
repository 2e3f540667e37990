/*
 * Maps CheckReason and TlsCause to their stored names and back by position in two arrays, builds
 * the "reason:cause" label, gives the window's wording for each reason, and trims library messages
 * to one short line. Both arrays are indexed by the enum's numeric value, so their order must
 * follow the enums' declaration order.
 */
#include "engine/check_record.h"

#include <array>

#include "text/literal.h"

namespace qp {
namespace {

constexpr std::array<std::string_view, kReasonCount> kReasonNames = {
    "ok",      "dns",      "refused",   "connect-timeout", "tls",    "reset",
    "timeout", "protocol", "too-large", "status",          "phrase", "address",
};

// Index 0 is the empty name of kNone, so TlsCauseFromName("") gives kNone.
constexpr std::array<std::string_view, 6> kTlsCauseNames = {
    "", "expired", "not-yet-valid", "untrusted-issuer", "name-mismatch", "handshake",
};

}  // namespace

std::string_view ReasonName(CheckReason reason) {
  return kReasonNames[static_cast<size_t>(reason)];
}

// An exact, case-sensitive linear search; an unknown name gives nullopt.
std::optional<CheckReason> ReasonFromName(std::string_view name) {
  for (size_t i = 0; i < kReasonNames.size(); ++i) {
    if (kReasonNames[i] == name) return static_cast<CheckReason>(i);
  }
  return std::nullopt;
}

std::string_view TlsCauseName(TlsCause cause) { return kTlsCauseNames[static_cast<size_t>(cause)]; }

std::optional<TlsCause> TlsCauseFromName(std::string_view name) {
  for (size_t i = 0; i < kTlsCauseNames.size(); ++i) {
    if (kTlsCauseNames[i] == name) return static_cast<TlsCause>(i);
  }
  return std::nullopt;
}

std::string ReasonLabel(const CheckRecord& record) {
  std::string label(ReasonName(record.reason));
  // A TLS failure with no known cause stays plain "tls"; kExpired gives "tls:expired".
  if (record.reason == CheckReason::kTls && record.tls != TlsCause::kNone) {
    label += ':';
    label += TlsCauseName(record.tls);
  }
  return label;
}

std::string ReasonText(CheckReason reason, TlsCause tls) {
  switch (reason) {
    case CheckReason::kOk: return QP_T("正常");
    case CheckReason::kDns: return QP_T("域名解析失败");
    case CheckReason::kRefused: return QP_T("连接被拒绝");
    case CheckReason::kConnectTimeout: return QP_T("连接超时");
    case CheckReason::kTls:
      switch (tls) {
        case TlsCause::kExpired: return QP_T("证书已过期");
        case TlsCause::kNotYetValid: return QP_T("证书尚未生效");
        case TlsCause::kUntrustedIssuer: return QP_T("证书颁发者不受信任");
        case TlsCause::kNameMismatch: return QP_T("证书与域名不符");
        // kHandshake and kNone both fall to the general handshake-failure text below.
        case TlsCause::kHandshake:
        case TlsCause::kNone: break;
      }
      return QP_T("TLS握手失败");
    case CheckReason::kReset: return QP_T("连接被重置");
    case CheckReason::kTimeout: return QP_T("响应超时");
    case CheckReason::kProtocol: return QP_T("不是有效的HTTP响应");
    case CheckReason::kTooLarge: return QP_T("响应过大");
    case CheckReason::kStatus: return QP_T("状态码不符合条件");
    case CheckReason::kPhrase: return QP_T("网页内容不符合条件");
    case CheckReason::kAddress: return QP_T("网址无效");
  }
  // Reached only for a value outside the named enumerators.
  return {};
}

std::string ShortDetail(std::string_view text, size_t limit) {
  if (text.size() > limit) {
    // Example with limit 4 and the bytes "ab" then E4 B8 AD: text[4] is AD, a continuation byte,
    // and so is text[3]; text[2] is the lead byte, so "ab" is kept.
    size_t end = limit;
    // Back up to the first byte of a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Tabs, newlines and DEL become spaces, keeping the message on one line; bytes from 0x80 up
    // are left alone, so UTF-8 survives.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace qp
