/*
 * Builds what each kind of webhook receiver gets and reads what it answers. WebhookBody wraps the
 * digest text in that receiver's JSON. WebhookUrl, and the Feishu branch of WebhookBody, add
 * HMAC-SHA256 signatures made by HmacSha256Base64. AnswerRefuses reads the numeric error field
 * that a chat robot puts in a 2xx answer. The name functions map each kind to its lowercase name
 * and back.
 */
#include "notify/webhook.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

#include "notify/digest_text.h"
#include "text/quoting.h"

namespace qp {
namespace {

// Percent-encodes every byte outside the RFC 3986 unreserved set, with uppercase hex. For example
// '+' becomes "%2B", '/' becomes "%2F" and '=' becomes "%3D", which matters because Base64
// signatures contain all three.
std::string UrlEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The number after the first "key": in a JSON answer; nullopt when there is none.
std::optional<long long> NumberAfter(std::string_view answer, std::string_view key) {
  // Takes the first place the quoted key appears anywhere in the text, with no JSON parsing.
  const size_t at = answer.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size();
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == ':')) ++i;
  bool negative = false;
  if (i < answer.size() && answer[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= answer.size() || !std::isdigit(static_cast<unsigned char>(answer[i]))) {
    return std::nullopt;
  }
  long long value = 0;
  // Digits stop being read once the value reaches 10^12, so the result stays below about 10^13 and
  // cannot overflow, however long the digit run.
  while (i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])) &&
         value < 1000000000000LL) {
    value = value * 10 + (answer[i++] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string_view WebhookKindName(WebhookKind kind) {
  switch (kind) {
    case WebhookKind::kJson:
      return "json";
    case WebhookKind::kSlack:
      return "slack";
    case WebhookKind::kDingTalk:
      return "dingtalk";
    case WebhookKind::kWeCom:
      return "wecom";
    case WebhookKind::kFeishu:
      return "feishu";
  }
  // Reached only for a value outside the enumerators.
  return "json";
}

// An exact, case-sensitive match against WebhookKindName. Any other spelling gives nullopt.
std::optional<WebhookKind> WebhookKindFromName(std::string_view name) {
  for (WebhookKind kind : {WebhookKind::kJson, WebhookKind::kSlack, WebhookKind::kDingTalk,
                           WebhookKind::kWeCom, WebhookKind::kFeishu}) {
    if (WebhookKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string HmacSha256Base64(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &macLength);
  // EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL. A 32-byte
  // SHA-256 MAC needs 4*11+1 = 45 bytes, and n comes back as 44, so the resize drops the NUL.
  std::string base64(4 * ((macLength + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), mac,
                                static_cast<int>(macLength));
  base64.resize(static_cast<size_t>(n));
  return base64;
}

std::string WebhookUrl(WebhookKind kind, const std::string& url, const std::string& secret,
                       int64_t nowMs) {
  // Every kind except DingTalk, and DingTalk without a secret, posts to the URL unchanged.
  if (kind != WebhookKind::kDingTalk || secret.empty()) return url;
  const std::string timestamp = std::to_string(nowMs);
  std::string toSign = timestamp;
  toSign += '\n';
  toSign += secret;
  std::string signed_ = url;
  // A URL that already carries a query gets "&", otherwise "?".
  signed_ += url.find('?') == std::string::npos ? '?' : '&';
  signed_ += "timestamp=";
  signed_ += timestamp;
  signed_ += "&sign=";
  // URL encoding is required here, because the Base64 sign may hold '+', '/' and '='.
  signed_ += UrlEncoded(HmacSha256Base64(secret, toSign));
  return signed_;
}

std::string WebhookBody(WebhookKind kind, const Digest& digest, const std::string& secret,
                        int64_t nowMs) {
  // The digest text is JSON-quoted once and spliced as a string value into the chat kinds' bodies.
  const std::string text = JsonQuoted(DigestText(digest));
  std::string body;
  switch (kind) {
    case WebhookKind::kJson:
      return DigestJson(digest);
    case WebhookKind::kSlack:
      body = "{\"text\":";
      body += text;
      body += '}';
      return body;
    case WebhookKind::kDingTalk:
    // DingTalk and WeCom take the same text-message body.
    case WebhookKind::kWeCom:
      body = "{\"msgtype\":\"text\",\"text\":{\"content\":";
      body += text;
      body += "}}";
      return body;
    case WebhookKind::kFeishu:
      body = "{";
      if (!secret.empty()) {
        // Feishu's timestamp is in seconds, unlike DingTalk's milliseconds, and it goes in the
        // body rather than the URL.
        const std::string timestamp = std::to_string(nowMs / 1000);
        std::string key = timestamp;
        key += '\n';
        key += secret;
        body += "\"timestamp\":\"";
        body += timestamp;
        body += "\",\"sign\":";
        body += JsonQuoted(HmacSha256Base64(key, ""));
        body += ',';
      }
      body += "\"msg_type\":\"text\",\"content\":{\"text\":";
      body += text;
      body += "}}";
      return body;
  }
  return DigestJson(digest);
}

bool AnswerRefuses(WebhookKind kind, std::string_view answer) {
  std::optional<long long> code;
  // Json and Slack receivers are never judged refused by their body. For the chat kinds, a missing
  // field or a code of 0 also counts as accepted.
  if (kind == WebhookKind::kDingTalk || kind == WebhookKind::kWeCom) {
    code = NumberAfter(answer, "\"errcode\"");
  } else if (kind == WebhookKind::kFeishu) {
    code = NumberAfter(answer, "\"code\"");
    // Feishu answers carry either "code" or "StatusCode", so the second is tried when the first is
    // absent.
    if (!code) code = NumberAfter(answer, "\"StatusCode\"");
  }
  return code && *code != 0;
}

}  // namespace qp
