/*
 * Carries one HTTP request at a time for its owner. Open resets the per-request state and headers,
 * and SetRequestHeader collects headers. Send copies those, with the settings that persist across
 * requests, into a TransferSpec that the shared TransferLoop runs. HaveResponse takes the finished
 * Transfer's result over when a reader first asks for it, so every reader gives 0 or empty until
 * the transfer has finished and its result is marked complete. A wait that runs out, or an address
 * Transfer::Create refuses, records a failure in place of a result. ClearResult frees the body
 * together with the budget lease held with it.
 */
#include "http/curl_request.h"

#include <algorithm>
#include <chrono>

#include "http/transfer_loop.h"
#include "text/ascii.h"
#include "text/gbk_text.h"
#include "text/text_codec.h"

namespace qp {
namespace {

bool HasLineBreakOrZero(std::string_view text) {
  // The three-character view is needed because a plain literal would end at its own zero byte, and
  // the zero would never be searched for.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Trims spaces and tabs at both ends; the copy in http_request.cpp trims spaces only.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The charset parameter of a Content-Type value, unquoted; "" when there is none.
std::string CharsetOf(std::string_view contentType) {
  // Takes the first "charset=" anywhere in the value, letter case ignored; 8 is its length.
  // Example: `text/html; Charset='UTF-8'; x=1` is cut at ";" to `'UTF-8'`, then unquoted to UTF-8.
  size_t at = FindIgnoringCase(contentType, "charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(contentType).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = TrimBlanks(value);
  // Quotes are removed only when the same quote mark opens and closes the value; a lone quote is
  // kept.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

CurlRequest::~CurlRequest() { DropTransfer(); }

// The loop's Drop takes an unfinished transfer, so destroying or reopening the object does not
// wait for the network; a finished one is simply released.
void CurlRequest::DropTransfer() {
  if (transfer_) transfer_->ForgetReady();
  if (transfer_ && !transfer_->Finished()) TransferLoop::Instance().Drop(std::move(transfer_));
  transfer_.reset();
}

bool CurlRequest::HaveResponse() {
  // The result is moved out once; haveResult_ then stays true until ClearResult, even for a failed
  // request whose result is not complete.
  if (!haveResult_ && transfer_ && transfer_->Finished()) {
    result_ = transfer_->TakeResult();
    transfer_.reset();
    haveResult_ = true;
  }
  return haveResult_ && result_.complete;
}

// Only per-request state is reset here; time-outs, proxy, credentials and options stay as set.
void CurlRequest::Open(std::string_view method, std::string_view url, bool async) {
  DropTransfer();
  haveResult_ = false;
  ClearResult();
  headers_.clear();
  method_ = method.empty() ? std::string("GET") : std::string(method);
  url_ = std::string(url);
  async_ = async;
  opened_ = true;
}

void CurlRequest::SetRequestHeader(std::string_view name, std::string_view value) {
  // Nothing is stored before Open, and a name holding ":" is refused as well as CR, LF or zero.
  if (!opened_ || name.empty() || HasLineBreakOrZero(name) || HasLineBreakOrZero(value) ||
      name.find(':') != std::string_view::npos) {
    return;
  }
  // Names match without regard to case, so "user-agent" after "User-Agent" replaces the value and
  // keeps the first spelling and position.
  for (auto& [existing, existingValue] : headers_) {
    if (EqualsIgnoringCase(existing, name)) {
      existingValue = std::string(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::string(value));
}

void CurlRequest::SetTimeouts(int32_t resolveMs, int32_t connectMs, int32_t sendMs,
                              int32_t receiveMs) {
  timeouts_ = {resolveMs, connectMs, sendMs, receiveMs};
}

void CurlRequest::SetProxy(int32_t setting, std::string_view server, std::string_view bypass) {
  // An unknown setting leaves the proxy choice, server and bypass all unchanged.
  switch (setting) {
    case 0: proxy_ = ProxyChoice::kPlatformDefault; break;
    case 1: proxy_ = ProxyChoice::kNone; break;
    case 2: proxy_ = ProxyChoice::kServer; break;
    default: return;
  }
  proxyServer_ = std::string(server);
  proxyBypass_ = std::string(bypass);
}

void CurlRequest::SetCredentials(std::string_view userName, std::string_view password,
                                 int32_t flags) {
  // Any flags value other than 0 or 1 is ignored.
  if (flags == 0) {
    userName_ = std::string(userName), password_ = std::string(password);
  } else if (flags == 1) {
    proxyUserName_ = std::string(userName), proxyPassword_ = std::string(password);
  }
}

bool CurlRequest::SetOption(int32_t index, const Variant& value) {
  // Text is read as a number: " TRUE " gives 1, "false" gives 0, anything else goes to
  // ReadInteger; other variant kinds are refused without a change.
  int32_t number = 0;
  if (value.kind == Variant::Kind::kInteger) {
    number = value.integer;
  } else if (value.kind == Variant::Kind::kText) {
    std::string_view text = TrimBlanks(value.data);
    if (EqualsIgnoringCase(text, "true")) {
      number = 1;
    } else if (!EqualsIgnoringCase(text, "false")) {
      number = ReadInteger(text);
    }
  } else {
    return false;
  }
  if (index == kOptionIgnoredCertificateErrors) {
    ignoredCertificateErrors_ = number;
  } else if (index == kOptionFollowRedirects) {
    followRedirects_ = number != 0;
  } else {
    return false;
  }
  return true;
}

Variant CurlRequest::Option(int32_t index) const {
  if (index == kOptionIgnoredCertificateErrors) return Variant::Integer(ignoredCertificateErrors_);
  if (index == kOptionFollowRedirects) return Variant::Integer(followRedirects_ ? 1 : 0);
  return {};
}

void CurlRequest::Send(std::string_view body) {
  // Send before any Open does nothing. The request headers are kept, so a second Send repeats the
  // same request.
  if (!opened_) return;
  DropTransfer();
  haveResult_ = false;
  ClearResult();

  TransferSpec spec;
  spec.method = method_;
  spec.url = url_;
  spec.headers = headers_;
  spec.body = std::string(body);
  spec.timeouts = timeouts_;
  spec.followRedirects = followRedirects_;
  spec.ignoredCertificateErrors = ignoredCertificateErrors_;
  spec.proxy = proxy_;
  spec.proxyServer = proxyServer_;
  spec.proxyBypass = proxyBypass_;
  spec.userName = userName_, spec.password = password_;
  spec.proxyUserName = proxyUserName_, spec.proxyPassword = proxyPassword_;
  spec.clientCertificate = clientCertificate_;

  // Taking the loop instance before Transfer::Create makes sure libcurl is initialised before the
  // handle is made.
  TransferLoop& loop = TransferLoop::Instance();  // initialises libcurl before the first handle
  transfer_ = Transfer::Create(spec);
  // ClearResult has left complete unset, so readers stay empty while Facts reports the address
  // failure.
  if (!transfer_) {
    haveResult_ = true;
    result_.facts.failure = TransferFailure::kAddress;
    result_.facts.detail = "No request can be made of this address";
    return;
  }
  loop.Start(transfer_);
  // Only a synchronous request blocks here; an asynchronous one is waited for by WaitForResponse
  // or WhenResponse.
  if (!async_) transfer_->WaitForever();
}

bool CurlRequest::WaitForResponse(int32_t seconds) {
  // With no transfer (the result was already taken, or nothing was sent), this just reports what
  // is held. A wait of 0 seconds checks once against the current time.
  if (transfer_) {
    bool finished = seconds < 0 ? transfer_->WaitForever()
                                : transfer_->WaitUntil(Transfer::Clock::now() +
                                                       std::chrono::seconds(seconds));
    // The dropped transfer's late answer is lost; the recorded time-out keeps complete unset.
    if (!finished) {
      DropTransfer();
      haveResult_ = true;
      result_.facts.failure = TransferFailure::kTimeout;
      result_.facts.detail = "No answer within " + std::to_string(seconds) + " s";
      return false;
    }
  }
  return HaveResponse();
}

void CurlRequest::WhenResponse(int32_t seconds, std::function<void()> ready) {
  // With no transfer, `ready` runs at once on the calling thread.
  if (!transfer_) {
    ready();
    return;
  }
  const Transfer::Clock::time_point deadline =
      seconds < 0 ? Transfer::Clock::time_point::max()
                  : Transfer::Clock::now() + std::chrono::seconds(seconds);
  // The transfer may end, and `ready` resume the owner elsewhere, before this returns: nothing
  // may touch the object after this call.
  std::shared_ptr<Transfer> transfer = transfer_;
  transfer->NotifyWhenFinished(deadline, std::move(ready));
}

void CurlRequest::Abort() {
  DropTransfer();
  haveResult_ = false;
  ClearResult();
}

int32_t CurlRequest::Status() { return HaveResponse() ? result_.status : 0; }

// HaveResponse is called for its side effect of taking a finished result; the facts are returned
// even when the result is not complete.
TransferFacts CurlRequest::Facts() {
  HaveResponse();
  return result_.facts;
}

std::string CurlRequest::StatusText() { return HaveResponse() ? result_.statusText : ""; }

std::string CurlRequest::ResponseBody() { return HaveResponse() ? result_.body : ""; }

void CurlRequest::ClearResult() {
  // Moving an empty string into the body would keep its block (a short string is copied into
  // the block it replaces); the block must go with the lease that counts it.
  std::string().swap(result_.body);
  // The rest of the result is reset after the body's block is freed, and only then is the lease
  // that counted it given back.
  result_ = {};
  heldWithResult_.Release();
}

void CurlRequest::HoldWithResponse(BodyLease lease) { heldWithResult_ = std::move(lease); }

std::string_view CurlRequest::ResponseBodyView() {
  return HaveResponse() ? std::string_view(result_.body) : std::string_view();
}

std::string CurlRequest::ResponseText() {
  if (!HaveResponse()) return {};
  // No charset, or one of the GB family, gives the body unchanged, as those bytes are already the
  // system's text.
  std::string charset = CharsetOf(GetResponseHeader("Content-Type"));
  if (charset.empty() || EqualsIgnoringCase(charset, "gb18030") ||
      EqualsIgnoringCase(charset, "gbk") || EqualsIgnoringCase(charset, "gb2312")) {
    return result_.body;
  }
  std::string text;
  ConvertCharsetPrefix(charset, "GB18030", result_.body, &text);
  UseDesktopEuro(&text);
  // A charset nobody knows leaves the body as it came.
  return text.empty() ? result_.body : text;
}

std::string CurlRequest::GetResponseHeader(std::string_view name) {
  if (!HaveResponse() || name.empty()) return {};
  // Splits on CR LF; a last line without CR LF is still read. Lines without a colon, such as the
  // status line, are skipped, and the first matching name wins.
  std::string_view all = result_.headers;
  while (!all.empty()) {
    size_t end = all.find("\r\n");
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 2);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoringCase(line.substr(0, colon), name)) {
      return std::string(TrimBlanks(line.substr(colon + 1)));
    }
  }
  return {};
}

std::string CurlRequest::GetAllResponseHeaders() { return HaveResponse() ? result_.headers : ""; }

void CurlRequest::SetClientCertificate(std::string_view certificate) {
  clientCertificate_ = std::string(certificate);
}

void CurlRequest::SetAutoLogonPolicy(int32_t policy) { autoLogonPolicy_ = policy; }

}  // namespace qp
