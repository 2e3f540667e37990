/*
 * Converts between the stored notification settings and the dialog's choices, and keeps one
 * Notifier, built from those settings, that every finished check feeds. Apply builds the channels,
 * then under mutex_ swaps in a new Notifier that carries on the old one's watch, and hands the old
 * one to a thread in retiring_ to be destroyed there. Observe reads active_ without the lock, so
 * it can skip building a verdict when no notifier exists, and only then takes the lock to pass the
 * verdict on. Stop marks the object stopped, destroys the last notifier and joins every retiring
 * thread; the destructor calls it.
 */
#include "app/window_notifier.h"

#include <algorithm>
#include <utility>

#include "app/history_link.h"
#include "notify/channels.h"
#include "platform/child_process.h"
#include "text/text_codec.h"
#include "ui/desktop_channel.h"

namespace qp {

NotifyChoices ChoicesOf(const NotifySettings& settings) {
  NotifyChoices choices;
  choices.confirmDown = settings.rules.confirmDown;
  // The stored window is in milliseconds and the dialog in whole seconds; integer division drops
  // the remainder, so 2500 ms shows as 2.
  choices.windowSeconds = static_cast<int>(settings.rules.windowMs / 1000);
  choices.downAtStart = settings.rules.downAtStart;
  choices.desktop = settings.desktop;
  choices.sound = settings.sound;
  choices.command = settings.command;
  choices.webhookUrl = settings.webhook.url;
  choices.webhookKind = settings.webhook.kind;
  choices.webhookSecret = settings.webhook.secret;
  for (const std::string& canary : settings.rules.canaries) {
    // The separator goes only between entries: one canary gives no separator, and none gives an
    // empty string.
    if (!choices.canaries.empty()) choices.canaries += " | ";
    choices.canaries += canary;
  }
  return choices;
}

NotifySettings SettingsOf(const NotifyChoices& choices) {
  NotifySettings settings;
  // Dialog values are clamped before use: confirmDown to 1..100, the window to 1..3600 seconds,
  // multiplied as int64_t, so 3600 becomes 3600000 ms.
  settings.rules.confirmDown = std::clamp(choices.confirmDown, 1, 100);
  settings.rules.windowMs = int64_t{std::clamp(choices.windowSeconds, 1, 3600)} * 1000;
  settings.rules.downAtStart = choices.downAtStart;
  settings.rules.canaries = CanaryList(choices.canaries);
  settings.desktop = choices.desktop;
  settings.sound = choices.sound;
  settings.command = choices.command;
  settings.webhook.url = choices.webhookUrl;
  settings.webhook.kind = choices.webhookKind;
  settings.webhook.secret = choices.webhookSecret;
  return settings;
}

WindowNotifier::WindowNotifier(std::function<void(const std::string& line)> log)
    : log_(std::move(log)) {}

WindowNotifier::~WindowNotifier() { Stop(); }

std::vector<std::unique_ptr<NotifyChannel>> WindowNotifier::Channels(const NotifySettings& settings,
                                                                     TrayIcon* tray) const {
  std::vector<std::unique_ptr<NotifyChannel>> channels;
  // Desktop pop-ups and sound share one channel through the tray; with no tray, neither is made.
  if (tray && (settings.desktop || settings.sound)) {
    channels.push_back(MakeDesktopChannel(*tray, settings.desktop, settings.sound));
  }
  if (!settings.command.empty()) {
    std::vector<std::string> argv;
    std::string why;
    // The window has no console to complain on: a command that cannot be read is left out and
    // said so in the log, and the other channels go on.
    if (SplitCommandLine(settings.command, &argv, &why)) {
      channels.push_back(MakeCommandChannel(std::move(argv)));
    } else if (log_) {
      std::string line = "the notification command is left out: ";
      line += why;
      log_(line);
    }
  }
  const std::string& url = settings.webhook.url;
  if (!url.empty()) {
    if (url.starts_with("http://") || url.starts_with("https://")) {
      channels.push_back(MakeWebhookChannel(settings.webhook));
    } else if (log_) {
      std::string line = "the webhook is left out: ";
      line += url;
      line += " is not an http or https address";
      log_(line);
    }
  }
  return channels;
}

void WindowNotifier::Apply(const NotifySettings& settings, TrayIcon* tray) {
  // The channels are made before the lock is taken, so check threads calling Observe are not held
  // up while they are built.
  std::vector<std::unique_ptr<NotifyChannel>> channels = Channels(settings, tray);
  std::unique_ptr<Notifier> old;
  {
    std::lock_guard lock(mutex_);
    // After Stop, Apply changes nothing, and the channels just built are dropped on return.
    if (stopped_) return;
    old = std::move(notifier_);
    // With no channel, notifier_ stays null and the old watch is not taken, so what was known of
    // the sites goes with the old notifier.
    if (!channels.empty()) {
      NotifierOptions options;
      options.rules = settings.rules;
      options.sites = 0;
      options.log = log_;
      // Taken and handed on under the lock, so no check's verdict falls between the two.
      ChangeWatch carried = old ? old->TakeWatch() : ChangeWatch(settings.rules, 0);
      notifier_ = std::make_unique<Notifier>(std::move(options), std::move(channels), &carried);
    }
    // active_ mirrors whether notifier_ exists, for Observe's check without the lock.
    active_ = notifier_ != nullptr;
  }
  // The old notifier is destroyed outside the lock on its own thread, where it sends what it
  // gathered; Stop joins that thread.
  if (old) retiring_.emplace_back([old = std::move(old)]() mutable { old.reset(); });
}

void WindowNotifier::Observe(int row, int rows, const ReportRow& result,
                             const CheckRecord& record, int64_t unixMs) {
  if (!active_) return;  // most windows notify nobody: no words to make for them
  Verdict verdict =
      VerdictOf(row, TextToUtf8ForDisplay(result.texts[kColAddress]), result, record, unixMs);
  verdict.rows = rows;
  std::lock_guard lock(mutex_);
  // notifier_ may have been replaced or removed between the active_ test and the lock; the null
  // test covers that.
  if (notifier_) notifier_->Observe(verdict);
}

void WindowNotifier::Stop() {
  std::unique_ptr<Notifier> last;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    active_ = false;
    last = std::move(notifier_);
  }
  // Destroyed after the lock is released, so an Observe waiting for mutex_ finds notifier_ null
  // and returns instead of waiting for the sending.
  last.reset();
  for (std::thread& thread : retiring_) thread.join();
  // Clearing lets a second Stop, such as the destructor's, find nothing left to join.
  retiring_.clear();
}

}  // namespace qp
