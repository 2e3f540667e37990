// The headless mode: the same monitor, run loop and checks as the window, driven from a shell.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/headless_options.h"
#include "app/own_settings.h"
#include "engine/monitor.h"
#include "engine/site_client.h"
#include "history/history_writer.h"
#include "metrics/metrics_board.h"
#include "notify/notifier.h"
#include "platform/clock.h"
#include "platform/event_pump.h"
#include "platform/message_box.h"

namespace qp {

class HeadlessRun {
 public:
  // Output lines go to `out`, messages and the closing summary to `err`.
  HeadlessRun(HeadlessOptions options, std::string defaultSettingsPath,
              SiteClientFactory clientFactory, std::FILE* out, std::FILE* err);
  ~HeadlessRun();

  // Reads the settings file (never changing it), the site file and the overriding options, keeps
  // the asked shard of the list, and opens the metrics endpoint when asked. Returns 0, or 2
  // after a message naming the problem.
  int Prepare();

  // After Prepare: the metrics endpoint's address ("host:port"), "" when there is none.
  std::string MetricsAddress() const;

  // After Prepare: our own settings as the settings file and the options give them.
  const OwnSettings& Own() const { return own_; }

  // Runs until every site has been checked the asked number of times, or RequestStop; then
  // waits for the running checks. Every reported check goes to the history file too, unless
  // --no-history; a file that fails is named once on `err` and the run goes on without it.
  // Returns 0 when every site's last check was normal, else 1.
  int Run();

  // Any thread (a signal watcher): stops the run as the stop button does; the run still waits
  // for the checks under way.
  void RequestStop();

  // Any thread: tells on `err` what a stop now waits for: the checks under way and the longest
  // one of them can take. For the first Ctrl-C, whose wait would otherwise look like a hang.
  void AnnounceStop();

  // Any thread: ends the run as the end of the program does: checks under way give up at
  // their next step and report nothing, and Run returns within one request's time-out. From
  // the call on, no check is reported: one whose request is cut short by the program's end
  // would otherwise come back with a verdict it never earned.
  void RequestAbandon();

 private:
  void Finished(int row, const ReportRow& result, const CheckRecord& record);
  int PrepareSettings(const std::string& settingsPath);
  int PrepareSites();
  int PrepareNotifications();
  // The progress line on a terminal: drawn by its own thread at most ten times a second.
  void ShowProgress();
  std::string ProgressText();
  // Under logMutex_: erases the progress line, so that a message starts on a clean line.
  void EraseProgressLocked();
  // The metrics board and the notifications, of one reported check.
  void Tell(int row, const ReportRow& result, const CheckRecord& record, int64_t unixMs);

  HeadlessOptions options_;
  OwnSettings own_;
  std::string defaultSettingsPath_;
  std::FILE* out_;
  std::FILE* err_;
  std::FILE* outputFile_ = nullptr;  // --output, owned; out_ then points at it
  bool outIsTerminal_ = false;
  bool progress_ = false;  // err_ is a terminal
  // The run's messages on stderr, each on a line of its own rather than behind the progress line.
  class Messages final : public MessageBox {
   public:
    explicit Messages(HeadlessRun& run) : run_(run) {}
    void Show(std::string_view text, std::string_view title) override;

   private:
    HeadlessRun& run_;
    StderrMessageBox stderr_;
  };

  SystemClock clock_;
  QueuedEventPump pump_;
  Messages messages_{*this};
  std::string historyPath_;  // empty: no history
  std::unique_ptr<HistoryWriter> history_;
  std::unique_ptr<Monitor> monitor_;
  std::unique_ptr<MetricsBoard> board_;  // with --metrics
  std::unique_ptr<class MetricsServer> metricsServer_;  // renders board_; stopped before it goes
  std::vector<std::unique_ptr<NotifyChannel>> channels_;  // until Run hands them to notifier_
  std::unique_ptr<Notifier> notifier_;  // while Run runs, when a channel is set
  std::vector<std::string> utf8Addresses_;  // per row

  std::mutex logMutex_;  // lines on err_ from other threads, and the progress line
  bool progressShown_ = false;  // guarded by logMutex_
  std::string progressText_;    // guarded by logMutex_: the line as last drawn
  std::mutex progressMutex_;
  std::condition_variable progressCv_;
  std::atomic<bool> runEnded_{false};
  std::mutex outputMutex_;
  // Per row: how many checks were reported, and the state the last reported one found. With a
  // short interval a row may be checked again before the stop takes effect; such extra checks
  // are neither printed nor counted.
  std::vector<int> checksOfRow_;       // guarded by outputMutex_
  std::vector<int32_t> reportedState_;  // guarded by outputMutex_
  int rowsDone_ = 0;                   // guarded by outputMutex_: rows checked `rounds` times
  std::atomic<bool> stopPosted_{false};
  std::atomic<bool> abandoned_{false};
};

// The largest site file read: about ten million addresses.
inline constexpr size_t kMaxSiteFileBytes = size_t{256} << 20;

// Reads a site file or pipe ("-": standard input): UTF-8 (with or without a byte-order mark),
// UTF-16 with its byte-order mark, or GBK when it is not valid UTF-8. Every line break becomes
// CR LF, so each line is one site. False with the reason in *error for what cannot be read, a
// folder, a device, a file over kMaxSiteFileBytes, or broken UTF-16.
bool ReadSitesFile(const std::string& path, std::string* siteListText, std::string* error);

// The numbers (from 1) of the lines that hold tabs and blanks and nothing else: they look empty
// but are read as addresses.
std::vector<int> LinesOfOnlyBlanksAndTabs(std::string_view siteListText);

// The list with each comment line (its first character other than a blank is "#") left empty,
// so the lines keep their numbers. A "#" further on is part of an address (a URL's fragment).
std::string WithoutComments(std::string_view siteListText);

// The addresses that appear more than once in the list, each once, in the order of their
// second appearance.
std::vector<std::string> RepeatedAddresses(std::string_view siteListText);

}  // namespace qp
