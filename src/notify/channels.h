// Where digests go: a command of the user's, a webhook. Each delivery is bounded in time, so a
// channel that hangs costs its own thread that long and nothing else.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "notify/change_watch.h"
#include "notify/webhook.h"

namespace qp {

struct Delivery {
  bool ok = false;
  std::string note;  // for the log: why it failed, or what a command wrote on stderr
};

class NotifyChannel {
 public:
  virtual ~NotifyChannel() = default;
  // "command", "webhook", "desktop"…: how the log names it.
  virtual std::string Name() const = 0;
  // Delivers one digest, on the channel's own thread. Returns within the channel's bound, and
  // soon after `cancel` turns true (the program is ending).
  virtual Delivery Deliver(const Digest& digest, const std::atomic<bool>& cancel) = 0;
};

// Runs `argv` (no shell) with the digest's JSON and a line feed on stdin; killed after
// `timeoutMs`. Delivered when it exits with 0.
std::unique_ptr<NotifyChannel> MakeCommandChannel(std::vector<std::string> argv,
                                                  int timeoutMs = 10000);

struct WebhookTarget {
  std::string url;
  WebhookKind kind = WebhookKind::kJson;
  std::string secret;
  int tries = 3;
  int timeoutMs = 10000;   // per try
  int backoffMs = 1000;    // before the second try; doubled before each further one
};

// POSTs the digest, trying again after a failure (no answer, a status outside 2xx, or a chat
// robot's refusal) until `tries` are spent.
std::unique_ptr<NotifyChannel> MakeWebhookChannel(WebhookTarget target);

}  // namespace qp
