// What a webhook receives: the body and address for each kind of receiver, the chat robots'
// signatures, and how their answers say that a message was refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notify/change_watch.h"

namespace qp {

enum class WebhookKind {
  kJson,      // the digest's own JSON (DigestJson)
  kSlack,     // {"text": …}, as Slack and the many services that copy it take
  kDingTalk,  // DingTalk's robot; signed when a secret is given
  kWeCom,     // WeCom's group robot
  kFeishu,    // Feishu's robot; signed when a secret is given
};

// "json", "slack", "dingtalk", "wecom", "feishu".
std::string_view WebhookKindName(WebhookKind kind);
std::optional<WebhookKind> WebhookKindFromName(std::string_view name);

// The address to post to: for DingTalk with a secret, `url` with "timestamp" and "sign" added
// (the sign is HMAC-SHA256 of "<ms>\n<secret>" keyed by the secret, Base64, URL-encoded).
std::string WebhookUrl(WebhookKind kind, const std::string& url, const std::string& secret,
                       int64_t nowMs);

// The JSON body. Feishu with a secret carries "timestamp" (seconds) and "sign" (HMAC-SHA256 of
// nothing keyed by "<s>\n<secret>", Base64) in the body.
std::string WebhookBody(WebhookKind kind, const Digest& digest, const std::string& secret,
                        int64_t nowMs);

// Whether an answer with a 2xx status still says the message was refused: the chat robots
// answer 200 with {"errcode": 310000, …} (DingTalk, WeCom) or {"code": 19021, …} (Feishu).
bool AnswerRefuses(WebhookKind kind, std::string_view answer);

// Base64 of HMAC-SHA256(key, data).
std::string HmacSha256Base64(std::string_view key, std::string_view data);

}  // namespace qp
