/*
 * Runs the site monitor without a window and reports its checks as lines. Prepare reads the
 * settings file in memory mode, builds the site list from --sites, from arguments or from the
 * settings, and applies the command-line overrides, the shard, the notifications, the metrics
 * server and the output file; it returns 2 on the first refusal. Run then sizes the per-row
 * counters, starts the history writer, the notifier and the progress thread, clicks the loop and
 * prints a summary whose result is the exit code. The monitor calls Finished for each check; under
 * outputMutex_ it prints the line, feeds the history, the board and the notifier, and asks for a
 * stop once every row has its rounds. logMutex_ orders every write to the error stream, and the
 * progress line is erased before any other message.
 */
#include "app/headless_run.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "app/history_link.h"
#include "app/metrics_server.h"
#include "app/result_line.h"
#include "app/settings_view.h"
#include "engine/site_check.h"
#include "engine/site_shard.h"
#include "platform/child_process.h"
#include "platform/program_paths.h"
#include "settings/settings_store.h"
#include "text/literal.h"
#include "text/text_codec.h"

namespace qp {
namespace {

// Reads a file or a pipe whole, at most `limit` bytes. Anything else (a folder, a device such as
// /dev/zero, a socket) is refused with the reason, and so is a file longer than the limit.
bool ReadBounded(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
  // "-" names standard input: its descriptor is used as it is and, unlike an opened file, is not
  // closed below.
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  // The type is checked before any read; a refused type leaves ok false, so the read loop never
  // runs.
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    *error = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    *error = "it is a folder";
    ok = false;
  } else if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) &&
             !(standardInput && (S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode)))) {
    // Standard input may be a terminal (typed, ended by Ctrl-D) or a socket; a named device
    // such as /dev/zero would be read without end.
    *error = "it is not a file";
    ok = false;
  }
  // Cleared even on refusal, so a caller never sees bytes of an earlier read.
  bytes->clear();
  char buffer[65536];
  while (ok) {
    // Reads in 64 KiB pieces; a read cut short by a signal is retried.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      // End of file. The limit is checked before appending, so a file of exactly `limit` bytes
      // passes and one more byte fails; the message shifts bytes to MiB, so a limit of 1 MiB reads
      // "larger than 1 MiB".
      break;
    } else if (bytes->size() + static_cast<size_t>(n) > limit) {
      *error = "it is larger than " + std::to_string(limit >> 20) + " MiB";
      ok = false;
    } else {
      bytes->append(buffer, static_cast<size_t>(n));
    }
  }
  if (!standardInput) ::close(fd);
  // On any failure no partial text is handed back.
  if (!ok) bytes->clear();
  return ok;
}

// How a path given on the command line is named in messages.
std::string Named(const std::string& path) { return path == "-" ? "standard input" : path; }

// Lines of the list, without their CR LF.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  // Splits only at CR LF, so a lone LF stays inside a line; texts pass through NormaliseLineBreaks
  // first. An empty text gives one empty line, and "a\r\n" gives "a" and then "".
  while (true) {
    const size_t end = text.find("\r\n");
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
}

// Turns every CR, LF or CR LF pair into one CR LF: "a\nb\rc\r\nd" becomes "a\r\nb\r\nc\r\nd". The
// reserve leaves room for one added byte in every sixteen.
std::string NormaliseLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// A command-line text (UTF-8 in a UTF-8 terminal) as the system's text; bytes that are not
// UTF-8 are taken as GBK already.
std::string ArgumentText(const std::string& arg) {
  std::string text;
  // When the bytes are not UTF-8 or the conversion fails, the argument is returned byte for byte.
  if (IsValidUtf8(arg) && Utf8ToText(arg, &text)) return text;
  return arg;
}

}  // namespace

// Reads at most kMaxSiteFileBytes, turns the text into the system's text and gives it CR LF line
// breaks; false with the reason when the read or the UTF-16 conversion fails.
bool ReadSitesFile(const std::string& path, std::string* siteListText, std::string* error) {
  std::string bytes;
  if (!ReadBounded(path, kMaxSiteFileBytes, &bytes, error)) return false;
  std::string_view view = bytes;
  std::string text;
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    // UTF-16, as some editors on the desktop save a list; its byte-order mark tells which.
    const char* charset = view.starts_with("\xFF\xFE") ? "UTF-16LE" : "UTF-16BE";
    std::string utf8;
    // The two bytes of the mark are left out of the conversion.
    if (!ConvertCharset(charset, "UTF-8", view.substr(2), &utf8) || !Utf8ToText(utf8, &text)) {
      *error = "it starts as UTF-16 but is not valid UTF-16 text";
      return false;
    }
  } else {
    // A UTF-8 mark is dropped; text that is not valid UTF-8 is kept as it is.
    if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
    if (!(IsValidUtf8(view) && Utf8ToText(view, &text))) text = std::string(view);
  }
  *siteListText = NormaliseLineBreaks(text);
  return true;
}

// Lines are counted from 1. A line counts only when it holds at least one tab and nothing but
// blanks and tabs, so a line of blanks alone is not reported: "a\r\n \t\r\n  " gives {2}.
std::vector<int> LinesOfOnlyBlanksAndTabs(std::string_view siteListText) {
  std::vector<int> lines;
  int number = 0;
  ForEachLine(siteListText, [&](std::string_view line) {
    ++number;
    if (line.find('\t') != std::string_view::npos &&
        line.find_first_not_of(" \t") == std::string_view::npos) {
      lines.push_back(number);
    }
  });
  return lines;
}

// A line whose first non-blank is '#' becomes empty, but its break stays, so later warnings still
// give the file's line numbers; lines of blanks alone are kept as they are.
std::string WithoutComments(std::string_view siteListText) {
  std::string out;
  out.reserve(siteListText.size());
  bool first = true;
  ForEachLine(siteListText, [&](std::string_view line) {
    if (!first) out += "\r\n";
    first = false;
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] != '#') out += line;
  });
  return out;
}

// Each repeated address is reported once, when it is seen the second time: a, b, a, a, b gives a,
// b. The map's keys point into `addresses`, which lives until the return.
std::vector<std::string> RepeatedAddresses(std::string_view siteListText) {
  std::vector<std::string> addresses = SiteAddresses(siteListText);
  std::vector<std::string> repeated;
  std::unordered_map<std::string_view, int> seen;
  seen.reserve(addresses.size());
  for (const std::string& address : addresses) {
    if (++seen[address] == 2) repeated.push_back(address);
  }
  return repeated;
}

HeadlessRun::HeadlessRun(HeadlessOptions options, std::string defaultSettingsPath,
                         SiteClientFactory clientFactory, std::FILE* out, std::FILE* err)
    : options_(std::move(options)),
      defaultSettingsPath_(std::move(defaultSettingsPath)),
      out_(out),
      err_(err) {
  MonitorCalls calls;
  calls.clientFactory = std::move(clientFactory);
  // Every finished check reaches Finished through this call.
  calls.checkFinished = [this](int row, const ReportRow& result, const CheckRecord& record) {
    Finished(row, result, record);
  };
  monitor_ = std::make_unique<Monitor>(clock_, pump_, messages_, std::move(calls));
}

HeadlessRun::~HeadlessRun() {
  // The monitor stops first, then the metrics server, then the output file is closed.
  monitor_->Shutdown();
  metricsServer_.reset();
  if (outputFile_) std::fclose(outputFile_);
}

std::string HeadlessRun::MetricsAddress() const {
  return metricsServer_ ? metricsServer_->Address() : std::string();
}

// Order matters: the settings come before the history path, the sites before the overrides and the
// shard, the UTF-8 addresses before the notifications, and the output file last.
int HeadlessRun::Prepare() {
  MonitorSettings& settings = monitor_->Settings();
  const std::string settingsPath =
      options_.settingsPath.empty() ? defaultSettingsPath_ : options_.settingsPath;
  if (PrepareSettings(settingsPath) != 0) return 2;
  // The command line's budget applies only when positive.
  if (options_.bodyBudgetMiB > 0) own_.bodyBudgetMiB = options_.bodyBudgetMiB;
  // --history wins; otherwise the settings' own path, or the default beside the settings file, is
  // used, but only when history is on and a settings path exists. --no-history then clears even a
  // given --history.
  if (!options_.historyPath.empty()) {
    historyPath_ = options_.historyPath;
  } else if (own_.history && !options_.noHistory && !settingsPath.empty()) {
    historyPath_ = own_.historyPath.empty() ? HistoryFilePath(settingsPath) : own_.historyPath;
  }
  if (options_.noHistory) historyPath_.clear();

  if (PrepareSites() != 0) return 2;
  if (options_.timeout) settings.SetText(TextSetting::kTimeout, *options_.timeout);
  if (options_.threads) settings.SetText(TextSetting::kThreads, *options_.threads);
  if (options_.interval) settings.SetText(TextSetting::kInterval, *options_.interval);
  if (options_.codes) {
    // The codes come from the command line as UTF-8 and are stored as the system's text.
    const std::string codes = ArgumentText(*options_.codes);
    settings.SetText(TextSetting::kStatusCodes, codes);
    // Compared as they stand, as the window compares them; a piece no status can equal is
    // most likely a typing slip that would turn every site abnormal.
    for (const std::string& piece : CodesThatNeverMatch(codes)) {
      std::fprintf(err_,
                   "qilvan-pelorin: warning: '%s' in --codes is not a status code of 1 to 3 "
                   "digits and never matches; separate codes with |, as '200|301'\n",
                   TextToUtf8ForDisplay(piece).c_str());
    }
  }
  if (options_.noStatus) settings.SetChecked(CheckSetting::kByStatus, false);
  if (options_.invertCodes) settings.SetChecked(CheckSetting::kInvertStatus, true);
  if (options_.phrases) {
    settings.SetText(TextSetting::kContent, ArgumentText(*options_.phrases));
    // Giving phrases also turns on the content check.
    settings.SetChecked(CheckSetting::kByContent, true);
  }
  if (options_.invertPhrases) settings.SetChecked(CheckSetting::kInvertContent, true);

  if (options_.shards > 1) {
    settings.SetText(TextSetting::kSiteList, KeepShard(settings.Text(TextSetting::kSiteList),
                                                       options_.shard, options_.shards));
    // A shard left with no address refuses the run rather than checking nothing.
    if (SiteAddresses(settings.Text(TextSetting::kSiteList)).empty()) {
      std::fprintf(err_, "qilvan-pelorin: shard %d/%d holds none of the list's sites\n",
                   options_.shard, options_.shards);
      return 2;
    }
  }
  // Indexed by row; PrepareNotifications checks the canaries against it, so it is filled first.
  utf8Addresses_.clear();
  for (const std::string& address : SiteAddresses(settings.Text(TextSetting::kSiteList))) {
    utf8Addresses_.push_back(TextToUtf8ForDisplay(address));
  }
  if (PrepareNotifications() != 0) return 2;

  if (!options_.metricsListen.empty()) {
    board_ = std::make_unique<MetricsBoard>(
        utf8Addresses_, BoardInfo{QP_VERSION, QP_REVISION, options_.shard, options_.shards});
    // Seconds to milliseconds: an interval of 2.5 s becomes 2500.
    board_->SetRefreshIntervalMs(
        static_cast<int64_t>(static_cast<double>(settings.IntervalSeconds()) * 1000.0));
    board_->SetThreadBudget(settings.ThreadBudget());
    // The in-flight figure is read live from the loop at each render.
    board_->SetInFlightSource([this] { return static_cast<int>(monitor_->Loop().RunningCount()); });
    std::string why;
    MetricsBoard* board = board_.get();
    metricsServer_ = MetricsServer::Start(
        options_.metricsListen, [board](ExpositionFormat format) { return board->Render(format); },
        &why);
    if (!metricsServer_) {
      std::fprintf(err_, "qilvan-pelorin: --metrics: %s\n", why.c_str());
      return 2;
    }
    std::fprintf(err_, "qilvan-pelorin: metrics at http://%s/metrics\n",
                 metricsServer_->Address().c_str());
  }
  // Opened last: a run refused above leaves an earlier output file as it was.
  if (!options_.outputPath.empty()) {
    // "we" writes from empty and closes the file on exec.
    outputFile_ = std::fopen(options_.outputPath.c_str(), "we");
    if (!outputFile_) {
      std::fprintf(err_, "qilvan-pelorin: cannot write the output file %s: %s\n",
                   options_.outputPath.c_str(), std::strerror(errno));
      return 2;
    }
    out_ = outputFile_;
  }
  // Tested after out_ may have become the file, so output to a file never counts as a terminal;
  // the progress line needs a terminal on the error stream.
  outIsTerminal_ = ::isatty(::fileno(out_)) == 1;
  progress_ = ::isatty(::fileno(err_)) == 1;
  return 0;
}

// Clears the list first, so a settings file without one leaves it empty, and an empty path reads
// nothing.
int HeadlessRun::PrepareSettings(const std::string& settingsPath) {
  MonitorSettings& settings = monitor_->Settings();
  // Headless never falls back on the example list of a new window: without a list of the
  // user's, it would contact public sites nobody asked it to.
  settings.SetText(TextSetting::kSiteList, "");
  if (settingsPath.empty()) return 0;
  std::string bytes, why;
  const bool given = !options_.settingsPath.empty();
  struct stat info {};
  // A given settings file must be readable; a default one that does not exist is passed over,
  // leaving the bytes empty.
  if (given || ::stat(settingsPath.c_str(), &info) == 0) {
    if (!ReadBounded(settingsPath, kMaxSiteFileBytes, &bytes, &why)) {
      std::fprintf(err_, "qilvan-pelorin: cannot read the settings file %s: %s\n",
                   settingsPath.c_str(), why.c_str());
      return 2;
    }
  }
  // Pure ASCII reads the same either way, and empty bytes count as ASCII; only non-ASCII text that
  // is valid UTF-8 is warned about.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && IsValidUtf8(bytes)) {
    std::fprintf(err_,
                 "qilvan-pelorin: warning: the settings file %s is UTF-8; it is read as GBK, as "
                 "the window reads it, so its Chinese names and texts do not match (save it as "
                 "GBK, or let the window write it)\n",
                 settingsPath.c_str());
  }
  // Memory mode: the file is read whole and never written, even by the restore.
  // The store takes paths as the system's texts and turns them back into the file
  // system's UTF-8 itself.
  SettingsStore store;
  // The store opens the path itself; the bytes read above serve only for the refusal and the
  // encoding check.
  store.OpenStore(ArgumentText(settingsPath), kMemoryMode);
  SettingsView view(settings);
  store.SaveRestoreWindow(view, 1, QP_T("主界面"));
  // own_ takes the settings that are not the window's, such as history and notifications.
  own_ = ReadOwnSettings(store);
  return 0;
}

// A site file replaces the settings' list, and argument addresses are added after it; with
// neither, the settings' list stays.
int HeadlessRun::PrepareSites() {
  MonitorSettings& settings = monitor_->Settings();
  std::string sites;
  if (!options_.sitesPath.empty()) {
    const std::string name = Named(options_.sitesPath);
    std::string why;
    if (!ReadSitesFile(options_.sitesPath, &sites, &why)) {
      std::fprintf(err_, "qilvan-pelorin: cannot read the site file %s: %s\n", name.c_str(),
                   why.c_str());
      return 2;
    }
    // Comments go before the tab check, so a comment line holding tabs is not reported.
    sites = WithoutComments(sites);
    // The window reads a tab as part of an address, and so does the run; here, where nobody
    // sees the list, a line that looks empty but is not gets a word.
    for (int line : LinesOfOnlyBlanksAndTabs(sites)) {
      std::fprintf(err_,
                   "qilvan-pelorin: warning: line %d of %s holds only blanks and tabs; it is "
                   "checked as an address\n",
                   line, name.c_str());
    }
    if (SiteAddresses(sites).empty()) {
      std::fprintf(err_, "qilvan-pelorin: the site list %s is empty: it holds no address\n",
                   name.c_str());
      return 2;
    }
  }
  for (const std::string& address : options_.addresses) {
    // Joined with CR LF: a file holding "a" and the argument b give "a\r\nb".
    if (!sites.empty()) sites += "\r\n";
    sites += ArgumentText(address);
  }
  if (!sites.empty()) {
    // Kept, as the window keeps them (each is checked and shown on its own row); said once,
    // since a list pasted twice over doubles the load on every site in it.
    const std::vector<std::string> repeated = RepeatedAddresses(sites);
    if (!repeated.empty()) {
      std::fprintf(err_,
                   "qilvan-pelorin: warning: %zu address%s listed more than once (first: %s); "
                   "each copy is checked as a site of its own\n",
                   repeated.size(), repeated.size() == 1 ? " is" : "es are",
                   TextToUtf8ForDisplay(repeated.front()).c_str());
    }
    // Set only when something was given; otherwise the list from the settings stays.
    settings.SetText(TextSetting::kSiteList, sites);
  }
  // This last check covers every source of the list.
  if (SiteAddresses(settings.Text(TextSetting::kSiteList)).empty()) {
    std::fprintf(err_,
                 "qilvan-pelorin: no site list: give --sites FILE, addresses as arguments, or "
                 "save a list in the window\n");
    return 2;
  }
  return 0;
}

int HeadlessRun::PrepareNotifications() {
  NotifySettings& notify = own_.notify;
  if (options_.onChange) notify.command = *options_.onChange;
  if (options_.webhookUrl) notify.webhook.url = *options_.webhookUrl;
  if (options_.webhookKind) notify.webhook.kind = *WebhookKindFromName(*options_.webhookKind);
  if (options_.webhookSecret) notify.webhook.secret = *options_.webhookSecret;
  if (options_.confirmDown) notify.rules.confirmDown = *options_.confirmDown;
  // Seconds become milliseconds in 64 bits before the multiply: 30 becomes 30000.
  if (options_.digestSeconds) notify.rules.windowMs = int64_t{*options_.digestSeconds} * 1000;
  if (options_.notifyDownAtStart) notify.rules.downAtStart = true;
  if (!options_.canaries.empty()) notify.rules.canaries = options_.canaries;

  // Rebuilt from scratch: the command channel, when set, comes before the webhook.
  channels_.clear();
  if (!notify.command.empty()) {
    std::vector<std::string> argv;
    std::string why;
    // A command that cannot be split into arguments refuses the run.
    if (!SplitCommandLine(notify.command, &argv, &why)) {
      std::fprintf(err_, "qilvan-pelorin: the notification command: %s\n", why.c_str());
      return 2;
    }
    channels_.push_back(MakeCommandChannel(std::move(argv)));
  }
  if (!notify.webhook.url.empty()) {
    // Only the scheme prefix is checked here.
    if (!notify.webhook.url.starts_with("http://") && !notify.webhook.url.starts_with("https://")) {
      std::fprintf(err_, "qilvan-pelorin: the webhook %s is not an http or https address\n",
                   notify.webhook.url.c_str());
      return 2;
    }
    channels_.push_back(MakeWebhookChannel(notify.webhook));
  }
  for (const std::string& canary : notify.rules.canaries) {
    // Canaries are matched exactly against the UTF-8 addresses of this shard; a miss is only a
    // warning.
    if (std::find(utf8Addresses_.begin(), utf8Addresses_.end(), canary) == utf8Addresses_.end()) {
      std::fprintf(err_,
                   "qilvan-pelorin: warning: the canary %s is not in the list (or not in this "
                   "shard); it is not checked\n",
                   canary.c_str());
    }
  }
  return 0;
}

void HeadlessRun::Finished(int row, const ReportRow& result, const CheckRecord& record) {
  if (abandoned_) return;
  // Formatted before taking the lock, which keeps the locked part short.
  std::string line = ResultLine(options_.format, row, result, record);
  bool allDone = false;
  {
    std::lock_guard lock(outputMutex_);
    // Rows outside the table sized by Run are ignored.
    if (static_cast<size_t>(row) >= checksOfRow_.size()) return;
    // A row that already has its rounds is ignored: no line, no history, no notification.
    if (options_.rounds > 0 && checksOfRow_[row] >= options_.rounds) return;
    // With --only-changes, a line is printed only when the state differs from the last one
    // reported; the first check prints unless its state equals kStateNew.
    const bool print =
        !options_.quiet && (!options_.onlyChanges || result.state != reportedState_[row]);
    if (print) {
      // The lock order is outputMutex_ then logMutex_.
      if (progress_ && outIsTerminal_) {
        // Both on one terminal: the line replaces the progress line, which comes back below it.
        std::lock_guard logLock(logMutex_);
        EraseProgressLocked();
      }
      std::fwrite(line.data(), 1, line.size(), out_);
      std::fflush(out_);
    }
    const int64_t now = UnixMsNow();
    if (history_) history_->Add(StoredCheckOf(result, record, now));
    if (board_ || notifier_) Tell(row, result, record, now);
    reportedState_[row] = result.state;
    // With rounds 0 the count, at least 1 after the increment, never matches, so no row is ever
    // done. With rounds 3, a row's third check finishes it, and the last row to finish sets
    // allDone.
    if (++checksOfRow_[row] == options_.rounds) {
      allDone = ++rowsDone_ == static_cast<int>(checksOfRow_.size());
    }
  }
  // The stop is requested outside the lock.
  if (allDone) RequestStop();
}

void HeadlessRun::AnnounceStop() {
  const int running = monitor_->Loop().RunningCount();
  const MonitorSettings& settings = monitor_->Settings();
  // The estimate of the longest a check can still take, from the timeout and whether content is
  // checked.
  const int worst =
      WorstCheckSeconds(settings.TimeoutSeconds(), settings.Checked(CheckSetting::kByContent));
  std::lock_guard lock(logMutex_);
  EraseProgressLocked();
  if (running == 0) {
    std::fprintf(err_, "stopping\n");
  } else {
    std::fprintf(err_,
                 "stopping: waiting for %d checks under way (at most about %d s); Ctrl-C again "
                 "abandons them\n",
                 running, worst);
  }
  std::fflush(err_);
}

std::string HeadlessRun::ProgressText() {
  PassFigures f = monitor_->Passes().Figures(SteadyClockMs());
  // No sites in the pass gives no progress text.
  if (f.total == 0) return {};
  // A run of N rounds ends with its last pass, not at the start of one more.
  if (options_.rounds > 0 && f.pass > options_.rounds) {
    f.pass = options_.rounds;
    f.checked = f.total;
  }
  char text[200];
  int n = std::snprintf(text, sizeof text,
                        "pass %d: %d/%d checked, %d abnormal, %d in flight, %.1f checks/s", f.pass,
                        f.checked, f.total, f.abnormal, monitor_->Loop().RunningCount(),
                        f.checksPerSecond);
  // The time left is added only while the pass is unfinished, its expected length is known and the
  // first text fitted. It rounds up: 1 ms left shows 1 s, 1001 ms shows 2 s.
  if (f.checked < f.total && f.expectedPassMs >= 0 && n > 0 &&
      static_cast<size_t>(n) < sizeof text) {
    const int64_t left = std::max<int64_t>(0, f.expectedPassMs - f.passElapsedMs);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", about %lld s left",
                  static_cast<long long>((left + 999) / 1000));
  }
  return text;
}

void HeadlessRun::ShowProgress() {
  std::string text = ProgressText();
  if (text.empty()) return;
  // A line longer than the terminal would wrap, and the carriage return would then redraw only
  // its last part.
  winsize size{};
  // On an 80-column terminal the text is cut to 79 characters; a failed query or a width of 0 or 1
  // leaves it whole.
  if (::ioctl(::fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
      text.size() >= size.ws_col) {
    text.resize(size.ws_col - 1u);
  }
  std::lock_guard lock(logMutex_);
  // The same text is not drawn twice.
  if (progressShown_ && text == progressText_) return;
  // Goes back to the start of the line and clears it before drawing.
  std::fputs("\r\033[K", err_);
  std::fputs(text.c_str(), err_);
  std::fflush(err_);
  progressShown_ = true;
  progressText_ = std::move(text);
}

void HeadlessRun::Messages::Show(std::string_view text, std::string_view title) {
  std::lock_guard lock(run_.logMutex_);
  // The progress line is erased before the message, under the same lock as the drawing.
  run_.EraseProgressLocked();
  stderr_.Show(text, title);
}

// The caller holds logMutex_.
void HeadlessRun::EraseProgressLocked() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  progressShown_ = false;
}

void HeadlessRun::Tell(int row, const ReportRow& result, const CheckRecord& record,
                       int64_t unixMs) {
  const bool ok = result.state == kStateNormal;
  // Any state other than normal gets a reason label.
  const std::string reason = ok ? std::string() : ReasonLabel(record);
  // A run's sites are fixed: the rows index utf8Addresses_.
  if (static_cast<size_t>(row) >= utf8Addresses_.size()) return;
  if (board_) {
    SiteSample sample;
    sample.ok = ok;
    sample.status = record.status;
    sample.ms = record.timings.totalMs;
    sample.checkMs = record.checkMs;
    sample.unixMs = unixMs;
    sample.reason = reason;
    board_->Record(row, sample);
  }
  if (notifier_) notifier_->Observe(VerdictOf(row, utf8Addresses_[row], result, record, unixMs));
}

void HeadlessRun::RequestStop() {
  // Only the first call posts; later ones return at once.
  if (stopPosted_.exchange(true)) return;
  // The click runs on the pump, not on the calling thread.
  pump_.Post([this] {
    // Only a running loop is stopped; a click on an idle one would start a new run.
    if (monitor_->Loop().Caption() != QP_T("开始监控")) monitor_->Loop().Click();
  });
}

void HeadlessRun::RequestAbandon() {
  // Set before posting, so Finished drops every result from then on.
  abandoned_ = true;
  pump_.Post([this] { monitor_->Shutdown(); });
}

// Sizes the per-row state, starts the history and the notifier, runs the loop with the progress
// thread beside it, stops them in order and prints the summary; returns 0 only when every site's
// last state is normal.
int HeadlessRun::Run() {
  // The rows are made from the site list by the same rule as the run starts.
  const size_t sites = SiteAddresses(monitor_->Settings().Text(TextSetting::kSiteList)).size();
  {
    std::lock_guard lock(outputMutex_);
    // Both tables have one entry per site; every row starts as kStateNew.
    checksOfRow_.assign(sites, 0);
    reportedState_.assign(sites, kStateNew);
    rowsDone_ = 0;
  }
  if (!historyPath_.empty()) {
    HistoryWriterOptions historyOptions;
    historyOptions.retention = own_.historyRetention;
    history_ = std::make_unique<HistoryWriter>(
        historyPath_, historyOptions, [this](const std::string& problem) {
          std::lock_guard lock(logMutex_);
          EraseProgressLocked();
          std::fprintf(err_, "qilvan-pelorin: %s\n", problem.c_str());
        });
  }
  // The notifier runs when a channel wants its digests, and for the storm guard's metric.
  if (!channels_.empty() || board_) {
    NotifierOptions notifyOptions;
    // Digests are logged only when a channel exists; a board alone still needs the notifier for
    // the storm metric.
    notifyOptions.logDigests = !channels_.empty();
    notifyOptions.rules = own_.notify.rules;
    notifyOptions.sites = static_cast<int>(sites);
    notifyOptions.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      EraseProgressLocked();
      std::fprintf(err_, "qilvan-pelorin: notify: %s\n", line.c_str());
    };
    MetricsBoard* board = board_.get();
    // The notifier reads abandoned_ to learn that the run was abandoned.
    notifyOptions.abandoned = &abandoned_;
    notifyOptions.stormChanged = [board](bool storm) {
      if (board) board->SetStorm(storm);
    };
    // channels_ is moved into the notifier and left empty.
    notifier_ = std::make_unique<Notifier>(std::move(notifyOptions), std::move(channels_));
  }
  // The progress line, when a person watches the terminal: at most ten times a second.
  std::thread progress;
  if (progress_) {
    progress = std::thread([this] {
      std::unique_lock lock(progressMutex_);
      // The wait returns true once runEnded_ is set and false after 100 ms, so the progress line
      // is redrawn each time it wakes; the lock is released around the drawing.
      while (!progressCv_.wait_for(lock, std::chrono::milliseconds(100),
                                   [this] { return runEnded_.load(); })) {
        lock.unlock();
        ShowProgress();
        lock.lock();
      }
    });
  }
  monitor_->Loop().Click();
  monitor_->Shutdown();
  if (progress.joinable()) {
    {
      std::lock_guard lock(progressMutex_);
      // Set under progressMutex_ so that the waiting thread cannot miss it between its check and
      // its wait.
      runEnded_ = true;
    }
    progressCv_.notify_all();
    progress.join();
    std::lock_guard lock(logMutex_);
    EraseProgressLocked();
  }
  notifier_.reset();
  if (history_) {
    // Read before the reset, which writes what is still queued.
    const uint64_t dropped = history_->Dropped();
    history_.reset();  // writes what is still queued
    if (dropped > 0) {
      std::fprintf(err_, "qilvan-pelorin: the history fell behind; %llu checks were not kept\n",
                   static_cast<unsigned long long>(dropped));
    }
  }

  int abnormal = 0;
  int unchecked = 0;
  {
    std::lock_guard lock(outputMutex_);
    // A row still in kStateNew, or in any state other than normal and abnormal, counts as not
    // checked: 5 sites with 1 abnormal print "5 sites, 1 abnormal" and return 1.
    for (int32_t state : reportedState_) {
      if (state == kStateAbnormal) ++abnormal;
      if (state != kStateNormal && state != kStateAbnormal) ++unchecked;
    }
  }
  std::fprintf(err_, "%zu sites, %d abnormal", sites, abnormal);
  if (unchecked) std::fprintf(err_, ", %d not checked", unchecked);
  std::fprintf(err_, "\n");
  return abnormal == 0 && unchecked == 0 ? 0 : 1;
}

}  // namespace qp
