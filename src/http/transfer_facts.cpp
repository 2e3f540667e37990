#include "http/transfer_facts.h"

#include <cerrno>

namespace qp {
namespace {

// The X.509 verifier's codes this program tells apart (OpenSSL's numbering, which GnuTLS-built
// libcurl does not report; its failures then read as an untrusted issuer with its own words).
constexpr long kVerifyNotYetValid = 9;
constexpr long kVerifyExpired = 10;
constexpr long kVerifyUnspecified = 1;  // what libcurl reports when its own name check fails
constexpr long kVerifyHostnameMismatch = 62;

CertificateFault CertificateFaultOf(long verifyResult) {
  switch (verifyResult) {
    case kVerifyNotYetValid: return CertificateFault::kNotYetValid;
    case kVerifyExpired: return CertificateFault::kExpired;
    // libcurl checks the name itself after the verifier accepted the chain: a refusal with no
    // complaint from the verifier is the name.
    case 0:
    case kVerifyUnspecified:
    case kVerifyHostnameMismatch: return CertificateFault::kNameMismatch;
    default: return CertificateFault::kUntrustedIssuer;
  }
}

}  // namespace

void ClassifyTransfer(CURLcode code, long verifyResult, long osErrno,
                      const TransferProgress& progress, TransferFacts* facts) {
  TransferFailure failure = TransferFailure::kProtocol;
  CertificateFault certificate = CertificateFault::kNone;
  switch (code) {
    case CURLE_OK: failure = TransferFailure::kNone; break;
    case CURLE_URL_MALFORMAT: failure = TransferFailure::kAddress; break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Before a connection the scheme was refused; after it, the answer was no HTTP.
      failure = progress.connected ? TransferFailure::kProtocol : TransferFailure::kAddress;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: failure = TransferFailure::kLookup; break;
    case CURLE_COULDNT_CONNECT:
      failure = osErrno == ETIMEDOUT ? TransferFailure::kConnectTimeout : TransferFailure::kRefused;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      if (!progress.resolved) {
        failure = TransferFailure::kLookup;
      } else if (progress.tcpConnected && !progress.connected) {
        // Connected, and the TLS handshake never finished.
        failure = TransferFailure::kTls;
        certificate = CertificateFault::kHandshake;
      } else {
        failure = progress.connected ? TransferFailure::kTimeout : TransferFailure::kConnectTimeout;
      }
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      failure = TransferFailure::kTls;
      certificate = CertificateFaultOf(verifyResult);
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      failure = TransferFailure::kTls;
      // A handshake that failed on a verifier's complaint says which.
      certificate = verifyResult != 0 ? CertificateFaultOf(verifyResult) : CertificateFault::kHandshake;
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: failure = TransferFailure::kReset; break;
    case CURLE_WRITE_ERROR:
      // Our callbacks refuse data at a cap; a body cut there is an answer, headers past theirs
      // are not.
      failure = progress.headersTooLarge ? TransferFailure::kTooLarge
                : progress.bodyCapped    ? TransferFailure::kNone
                                         : TransferFailure::kReset;
      break;
    case CURLE_FILESIZE_EXCEEDED:
    // libcurl refuses a header line past its own limit as "out of memory" (before 8.6, which
    // names it CURLE_TOO_LARGE).
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
      failure = TransferFailure::kTooLarge;
      break;
    case CURLE_ABORTED_BY_CALLBACK: failure = TransferFailure::kTimeout; break;
    default: failure = TransferFailure::kProtocol; break;  // weird replies, HTTP/2 errors, …
  }
  facts->failure = failure;
  facts->certificate = certificate;
}

}  // namespace qp
