// Why a transfer ended as it did, in the program's terms rather than libcurl's codes, with the
// timings and the peer libcurl measured. Read from the easy handle as the transfer ends; the
// classification itself is a pure function of what libcurl and the loop reported.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace qp {

enum class TransferFailure : uint8_t {
  kNone,            // an answer came (perhaps cut at a cap: TransferFacts::capped)
  kAddress,         // no request could be made of the address
  kLookup,          // the name did not resolve, or not in time
  kRefused,         // no connection: refused or unreachable
  kConnectTimeout,  // no connection within the time-out
  kTls,             // see CertificateFault
  kReset,           // the connection ended before a whole answer
  kTimeout,         // connected, no answer within the time-out
  kProtocol,        // not HTTP, or a malformed answer
  kTooLarge,        // the header lines passed their cap
};

enum class CertificateFault : uint8_t {
  kNone,
  kExpired,
  kNotYetValid,
  kUntrustedIssuer,
  kNameMismatch,
  kHandshake,
};

struct TransferFacts {
  TransferFailure failure = TransferFailure::kNone;
  CertificateFault certificate = CertificateFault::kNone;
  std::string detail;  // libcurl's words (its error buffer, else the code's text)
  // Milliseconds from the start to the end of each phase; -1 for a phase never reached.
  int32_t lookupMs = -1, connectMs = -1, tlsMs = -1, firstByteMs = -1, totalMs = -1;
  std::string peer;  // "address:port" ("[v6]:port") of the connection; "" when none
  bool capped = false;
};

// How far the transfer got before it ended, as the loop saw it.
struct TransferProgress {
  bool resolved = false;   // a socket was opened (the name had resolved)
  bool connected = false;  // the connection stood, TLS handshake included
  bool tcpConnected = false;  // the TCP connection stood (a TLS handshake may still have been due)
  bool headersTooLarge = false;
  bool bodyCapped = false;  // the body was cut at its cap: what came counts as the answer
};

// The failure and certificate fault of a transfer that ended with `code`. `verifyResult` is
// CURLINFO_SSL_VERIFYRESULT (the X.509 verifier's code, 0 when it had no complaint) and
// `osErrno` CURLINFO_OS_ERRNO. A time-out is put down to the phase the transfer was in.
void ClassifyTransfer(CURLcode code, long verifyResult, long osErrno,
                      const TransferProgress& progress, TransferFacts* facts);

}  // namespace qp
