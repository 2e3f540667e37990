// One HTTP exchange driven by the process-wide transfer loop, and what its owner reads back.
//
// A Transfer is made on the owner's thread from a TransferSpec, handed to the TransferLoop with
// Start and from then on touched by the loop thread alone (libcurl forbids using one easy
// handle from two threads); the owner only waits for it and takes its result, both through the
// transfer's own mutex. An owner that stops caring hands it to TransferLoop::Drop and forgets
// it: the loop removes it without the owner waiting.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/body_budget.h"
#include "http/transfer_facts.h"

namespace qp {

// What one response may hold. A site can send an endless body, and hundreds of checks run at
// once: the body is cut at this size and what arrived until then is kept.
inline constexpr size_t kMaxResponseBytes = size_t{32} << 20;
// The header lines of one response; more fails the request.
inline constexpr size_t kMaxResponseHeaderBytes = size_t{1} << 20;

// The four time-outs, in milliseconds; 0 or below means no limit for that phase. Resolve runs
// from the start until the first socket is opened, connect from there until the connection
// stands, send while the request body goes out, and receive is the longest silence allowed
// while waiting for and reading the response.
struct TransferTimeouts {
  int32_t resolveMs = 0;
  int32_t connectMs = 60000;
  int32_t sendMs = 30000;
  int32_t receiveMs = 30000;
};

// Which proxy a transfer goes through.
enum class ProxyChoice {
  kPlatformDefault,  // the http_proxy/https_proxy/no_proxy environment
  kNone,
  kServer,  // TransferSpec::proxyServer, except for TransferSpec::proxyBypass
};

// Everything a transfer is made from. Header values may be empty.
struct TransferSpec {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
  TransferTimeouts timeouts;
  bool followRedirects = true;
  int32_t ignoredCertificateErrors = 0;  // the flags of the certificate errors not to fail on
  ProxyChoice proxy = ProxyChoice::kPlatformDefault;
  std::string proxyServer;
  std::string proxyBypass;  // hosts separated by ";" or ","
  std::string userName, password;
  std::string proxyUserName, proxyPassword;
  std::string clientCertificate;  // a PEM file
};

// What the owner reads back. `complete` is false for every failure and for a transfer that was
// dropped; the other fields are then empty.
struct TransferResult {
  bool complete = false;
  int32_t status = 0;
  std::string statusText;
  std::string headers;  // the final response's header lines, joined by CR LF
  std::string body;     // raw: no content decoding; at most kMaxResponseBytes
  BodyLease lease;      // the body's share of the process-wide budget, held as long as it is
  // The body ends early: at kMaxResponseBytes, or where the body budget was spent.
  bool capped = false;
  // Why it ended as it did, with timings and peer: filled for every transfer that ran,
  // complete or not.
  TransferFacts facts;
};

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  // Owner thread. Returns null when libcurl cannot make a handle for this request.
  static std::shared_ptr<Transfer> Create(const TransferSpec& spec);
  ~Transfer();

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Owner thread: waits until the transfer has finished or `deadline` has passed; true when it
  // has finished.
  bool WaitUntil(Clock::time_point deadline);
  bool WaitForever();
  bool Finished();
  // Owner thread, the waiting that holds no thread: calls `ready` once the transfer has finished,
  // on the loop thread (or on this one, before returning, when it has already). A transfer still
  // under way at `deadline` ends then as timed out, so `ready` always comes. One at a time.
  void NotifyWhenFinished(Clock::time_point deadline, std::function<void()> ready);
  // Owner thread: `ready` will not be called any more (the owner drops the transfer).
  void ForgetReady();
  // Owner thread, once finished: moves the result out.
  TransferResult TakeResult();

  // ---- From TransferLoop ----
  // Owner thread, at Start and Drop: which of the loop's threads drives the transfer.
  void AssignDriver(size_t which) { driver_ = which; }
  size_t AssignedDriver() const { return driver_; }

  // ---- Loop thread only, from TransferLoop ----
  CURL* easy() const { return easy_; }
  // Ends the transfer: publishes the result and wakes the owner. `code` is libcurl's verdict,
  // or CURLE_OPERATION_TIMEDOUT when a phase ran out of time. Releases the easy handle, which
  // the caller has removed from the multi handle before.
  void Finish(CURLcode code);
  // Time the loop starts driving it.
  void MarkStarted(Clock::time_point now);
  // Before the handle leaves the multi handle (which closes its socket): notes whether the
  // TCP connection stood, for a transfer that ends before its TLS handshake did.
  void NoteConnection();
  // The moment by which the current phase must make progress, or the owner's wait ends, whichever
  // comes first; max() when unlimited.
  Clock::time_point Deadline() const;

 private:
  Transfer() = default;
  // Sets the easy handle up from `spec`, one concern a part; false when libcurl refuses one.
  bool Configure(const TransferSpec& spec);
  bool SetHeaders(const TransferSpec& spec);
  bool SetMethodAndBody(const std::string& method);
  bool SetLimits(const TransferSpec& spec);
  bool SetProxyAndCredentials(const TransferSpec& spec);
  bool SetCallbacks();
  void ReleaseHandle();
  // Loop thread, in Finish before the handle goes: what TransferResult::facts holds.
  TransferFacts ReadFacts(CURLcode code) const;

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnConnected(void* self, char*, char*, int, int);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t ulNow);

  // Constant after Create.
  TransferTimeouts timeouts_;
  size_t driver_ = 0;  // set once by TransferLoop::Start, before the loop sees the transfer
  curl_off_t uploadSize_ = 0;
  std::string body_;  // the request body, kept alive for libcurl

  // Owned by the loop thread once started (by the owner before).
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::string statusText_;
  std::vector<std::string> headerLines_;
  size_t headerBytes_ = 0;
  std::string received_;
  BodyLease lease_;  // covers received_'s capacity
  bool capped_ = false;
  bool headersTooLarge_ = false;
  int socket_ = -1;              // the last socket opened for it; libcurl owns and closes it
  bool tcpConnected_ = false;
  char errorText_[CURL_ERROR_SIZE] = {};  // libcurl's words for a failure
  bool resolved_ = false, connected_ = false, sent_ = false;
  curl_off_t uploaded_ = 0;
  Clock::time_point started_{}, resolvedAt_{}, connectedAt_{}, lastActivity_{};

  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;    // guarded by mutex_
  TransferResult result_;    // guarded by mutex_
  std::function<void()> ready_;  // guarded by mutex_
  // The end of the owner's wait as steady-clock ticks; max() while nobody waits that way. Read
  // by the loop thread's time-out sweep without the lock.
  std::atomic<Clock::rep> waitDeadline_{Clock::time_point::max().time_since_epoch().count()};
};

}  // namespace qp
