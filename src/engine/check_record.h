// Why a check ended as it did, and what its deciding request measured: the record kept beside the
// verdict, for the output lines, the window's reason column and the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp {

// Why the verdict is what it is. The names (ReasonName) are what the output and the history
// store; the numbers are never written anywhere, so the order may change.
enum class CheckReason : uint8_t {
  kOk,              // the conditions held
  kDns,             // the name did not resolve
  kRefused,         // the connection was refused
  kConnectTimeout,  // no connection within the time-out
  kTls,             // the TLS handshake or the certificate failed (see TlsCause)
  kReset,           // the connection closed or was reset before an answer
  kTimeout,         // connected, but no answer within the time-out
  kProtocol,        // not HTTP, or a malformed answer
  kTooLarge,        // a cap on the answer was hit
  kStatus,          // an answer came, and the status condition failed
  kPhrase,          // the page came, and the content condition failed
  kAddress,         // not a usable address
};
inline constexpr int kReasonCount = 12;

// The verifier's cause when the reason is kTls.
enum class TlsCause : uint8_t {
  kNone,
  kExpired,
  kNotYetValid,
  kUntrustedIssuer,
  kNameMismatch,
  kHandshake,  // the handshake itself failed (no certificate judged)
};

// Milliseconds from the start of the request to the end of each phase, as libcurl measures
// them; -1 for a phase the request never reached.
struct CheckTimings {
  int32_t lookupMs = -1;
  int32_t connectMs = -1;
  int32_t tlsMs = -1;
  int32_t firstByteMs = -1;
  int32_t totalMs = -1;
};

// What a client learned from its last request, besides the status or the page.
struct RequestFacts {
  // kOk when an answer came; else the transport's reason (never kStatus or kPhrase).
  CheckReason reason = CheckReason::kOk;
  TlsCause tls = TlsCause::kNone;
  std::string detail;  // the library's own words, short; "" when all went well
  CheckTimings timings;
  std::string ip;      // "address:port" connected to ("[v6]:port"); "" when none
  bool capped = false;  // the answer was cut at a cap
};

// The record of one finished check.
struct CheckRecord {
  CheckReason reason = CheckReason::kOk;
  TlsCause tls = TlsCause::kNone;
  std::string detail;
  CheckTimings timings;  // of the request that decided the verdict
  std::string ip;
  int32_t attempts = 0;  // status probes made (0 when only the page was fetched)
  int32_t status = 0;    // the status code of the last probe, 0 when none
  int32_t checkMs = -1;  // the whole check, its retries and waits included; -1 when unknown
};

// "ok", "dns", "refused", "connect-timeout", "tls", "reset", "timeout", "protocol",
// "too-large", "status", "phrase", "address".
std::string_view ReasonName(CheckReason reason);
std::optional<CheckReason> ReasonFromName(std::string_view name);
// "", "expired", "not-yet-valid", "untrusted-issuer", "name-mismatch", "handshake".
std::string_view TlsCauseName(TlsCause cause);
std::optional<TlsCause> TlsCauseFromName(std::string_view name);
// ReasonName, with the cause after a colon for a TLS failure whose cause is known:
// "tls:expired". What the output lines and the history hold.
std::string ReasonLabel(const CheckRecord& record);
// The reason in the window's words, as the system's text: "域名解析失败", "证书已过期", …
std::string ReasonText(CheckReason reason, TlsCause tls = TlsCause::kNone);

// Keeps a library message short enough to show in a cell and store with every check: at most
// `limit` bytes, cut at a character boundary of UTF-8, control characters as spaces.
std::string ShortDetail(std::string_view text, size_t limit = 160);

}  // namespace qp
