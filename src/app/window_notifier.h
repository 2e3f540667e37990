// The window's change notifications: a notifier made from the 通知设置, replaced as a whole when
// the user changes them, and fed by every check that ends, from whichever check thread.
//
// The window starts run after run over lists that may differ; the notifier is made for no list
// in particular (its watch takes rows as they come and starts a row afresh when its address
// changes), so it lives across runs and only the settings replace it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/own_settings.h"
#include "engine/check_record.h"
#include "engine/site_lists.h"
#include "notify/notifier.h"
#include "ui/notify_dialog.h"

namespace qp {

class TrayIcon;

// The dialog's view of the settings, and back.
NotifyChoices ChoicesOf(const NotifySettings& settings);
NotifySettings SettingsOf(const NotifyChoices& choices);

class WindowNotifier {
 public:
  // `log` takes every line worth logging, from any thread.
  explicit WindowNotifier(std::function<void(const std::string& line)> log);
  // Stops, as Stop does.
  ~WindowNotifier();
  WindowNotifier(const WindowNotifier&) = delete;
  WindowNotifier& operator=(const WindowNotifier&) = delete;

  // UI thread: from now on, notifications by `settings`, the desktop's through `tray` (null:
  // none), which must outlive the Stop. The notifier they replace finishes on a thread of its
  // own: it sends what it had gathered before, which may take a channel's time-out, and the
  // window need not wait for that. What is known of the sites goes on to the new one, so a
  // site told down is told when it comes back. Settings that name no channel leave none.
  void Apply(const NotifySettings& settings, TrayIcon* tray);

  // Any thread: a check of row `row` of a list of `rows` rows ended at `unixMs`.
  void Observe(int row, int rows, const ReportRow& result, const CheckRecord& record,
               int64_t unixMs);

  // UI thread, after the last check has ended: ends the notifier (it sends what it has
  // gathered) and waits for those replaced earlier. Observe does nothing afterwards.
  void Stop();

 private:
  std::vector<std::unique_ptr<NotifyChannel>> Channels(const NotifySettings& settings,
                                                       TrayIcon* tray) const;

  const std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::unique_ptr<Notifier> notifier_;  // guarded by mutex_
  bool stopped_ = false;                // guarded by mutex_
  std::atomic<bool> active_{false};     // a notifier_ is there
  std::vector<std::thread> retiring_;   // UI thread only
};

}  // namespace qp
