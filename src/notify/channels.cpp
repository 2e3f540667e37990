/*
 * Delivers digests through two channel kinds behind NotifyChannel: a child process fed the
 * digest's JSON on stdin, and a webhook POST retried with doubling pauses. Each Deliver turns the
 * outcome into a Delivery whose note is what the log shows, cleared when a success leaves nothing
 * to report. Both pass the cancel flag down so a delivery stops early when the program ends.
 */
#include "notify/channels.h"

#include <chrono>
#include <thread>

#include "http/json_post.h"
#include "notify/digest_text.h"
#include "platform/child_process.h"
#include "platform/clock.h"

namespace qp {
namespace {

// Sleeps `ms`, or less when `cancel` turns true.
void PauseUnlessCancelled(int ms, const std::atomic<bool>& cancel) {
  // Polls in 20 ms steps rather than sleeping the whole span, so a cancel is noticed within about
  // 20 ms; a pause may overshoot `ms` by up to one step.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cancel && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class CommandChannel : public NotifyChannel {
 public:
  CommandChannel(std::vector<std::string> argv, int timeoutMs)
      : argv_(std::move(argv)), timeoutMs_(timeoutMs) {}

  std::string Name() const override { return "command"; }

  Delivery Deliver(const Digest& digest, const std::atomic<bool>& cancel) override {
    const ChildOutcome child = RunChild(argv_, DigestJson(digest) + "\n", timeoutMs_, &cancel);
    Delivery delivery;
    if (!child.started) {
      delivery.note.append("cannot run ").append(argv_.front()).append(": ").append(child.error);
      return delivery;
    }
    // Delivered only when the child was not killed for time and exited with 0.
    delivery.ok = !child.timedOut && child.exitCode == 0;
    if (child.timedOut) {
      // Whole seconds by integer division: 10000 ms reads "10 s", 1500 ms reads "1 s".
      delivery.note.append("killed after ").append(std::to_string(timeoutMs_ / 1000)).append(" s");
    } else if (child.signal) {
      delivery.note.append("ended by signal ").append(std::to_string(child.signal));
    } else {
      delivery.note.append("exit code ").append(std::to_string(child.exitCode));
    }
    std::string err = child.errText;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    if (!err.empty()) {
      delivery.note += "; stderr: ";
      delivery.note += err;
    } else if (delivery.ok) {
      delivery.note.clear();  // nothing worth a line
    }
    return delivery;
  }

 private:
  std::vector<std::string> argv_;
  int timeoutMs_;
};

class WebhookChannel : public NotifyChannel {
 public:
  explicit WebhookChannel(WebhookTarget target) : target_(std::move(target)) {}

  std::string Name() const override {
    return std::string("webhook (").append(WebhookKindName(target_.kind)).append(")");
  }

  Delivery Deliver(const Digest& digest, const std::atomic<bool>& cancel) override {
    Delivery delivery;
    int backoffMs = target_.backoffMs;
    // With tries 3 and backoffMs 1000 the first try goes at once, the second after a 1000 ms
    // pause, the third after 2000 ms.
    for (int attempt = 1; attempt <= target_.tries && !cancel; ++attempt) {
      if (attempt > 1) {
        PauseUnlessCancelled(backoffMs, cancel);
        backoffMs *= 2;
        if (cancel) break;
      }
      // Signed anew for each try: the robots refuse a signature more than an hour old, and a
      // fresh timestamp costs nothing.
      const int64_t now = WallClockMs();
      const PostOutcome answer =
          PostJson(WebhookUrl(target_.kind, target_.url, target_.secret, now),
                   WebhookBody(target_.kind, digest, target_.secret, now), target_.timeoutMs,
                   &cancel);
      if (answer.status >= 200 && answer.status < 300 &&
          !AnswerRefuses(target_.kind, answer.body)) {
        delivery.ok = true;
        delivery.note.clear();
        return delivery;
      }
      // Assigned, not appended: the note keeps only the latest failed try, so the log shows why
      // the last one failed.
      delivery.note.assign("try ").append(std::to_string(attempt)).append(": ");
      if (answer.status == 0) {
        delivery.note += answer.error;
      } else {
        delivery.note.append("status ").append(std::to_string(answer.status));
        if (!answer.body.empty()) delivery.note.append(", ").append(answer.body.substr(0, 200));
      }
    }
    // Covers a cancel before any try was made, so the failure line still has a reason.
    if (cancel && delivery.note.empty()) delivery.note = "the program ended first";
    return delivery;
  }

 private:
  WebhookTarget target_;
};

}  // namespace

std::unique_ptr<NotifyChannel> MakeCommandChannel(std::vector<std::string> argv, int timeoutMs) {
  return std::make_unique<CommandChannel>(std::move(argv), timeoutMs);
}

std::unique_ptr<NotifyChannel> MakeWebhookChannel(WebhookTarget target) {
  return std::make_unique<WebhookChannel>(std::move(target));
}

}  // namespace qp
