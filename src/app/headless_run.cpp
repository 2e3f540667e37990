#include "app/headless_run.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "app/result_line.h"
#include "app/settings_view.h"
#include "platform/literal.h"
#include "platform/text_codec.h"
#include "settings/settings_store.h"

namespace qp {
namespace {

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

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
  if (IsValidUtf8(arg) && Utf8ToText(arg, &text)) return text;
  return arg;
}

}  // namespace

bool ReadSitesFile(const std::string& path, std::string* siteListText) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  std::string_view view = bytes;
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  std::string text;
  if (!(IsValidUtf8(view) && Utf8ToText(view, &text))) text = std::string(view);
  *siteListText = NormaliseLineBreaks(text);
  return true;
}

HeadlessRun::HeadlessRun(HeadlessOptions options, std::string defaultSettingsPath,
                         SiteClientFactory clientFactory, std::FILE* out, std::FILE* err)
    : options_(std::move(options)),
      defaultSettingsPath_(std::move(defaultSettingsPath)),
      out_(out),
      err_(err) {
  MonitorCalls calls;
  calls.clientFactory = std::move(clientFactory);
  calls.checkFinished = [this](int row, const ReportRow& result) { Finished(row, result); };
  monitor_ = std::make_unique<Monitor>(clock_, pump_, messages_, std::move(calls));
}

HeadlessRun::~HeadlessRun() { monitor_->Shutdown(); }

int HeadlessRun::Prepare() {
  MonitorSettings& settings = monitor_->Settings();
  const std::string settingsPath =
      options_.settingsPath.empty() ? defaultSettingsPath_ : options_.settingsPath;
  if (!options_.settingsPath.empty()) {
    std::ifstream probe(settingsPath, std::ios::binary);
    if (!probe) {
      std::fprintf(err_, "qilvan-pelorin: cannot read the settings file %s\n",
                   settingsPath.c_str());
      return 2;
    }
  }
  if (!settingsPath.empty()) {
    // Memory mode: the file is read whole and never written, even by the restore.
    // The store takes paths as the system's texts and turns them back into the file
    // system's UTF-8 itself.
    SettingsStore store;
    store.OpenStore(ArgumentText(settingsPath), kMemoryMode);
    SettingsView view(settings);
    store.SaveRestoreWindow(view, 1, QP_T("主界面"));
  }

  if (!options_.sitesPath.empty()) {
    std::string sites;
    if (!ReadSitesFile(options_.sitesPath, &sites)) {
      std::fprintf(err_, "qilvan-pelorin: cannot read the site file %s\n",
                   options_.sitesPath.c_str());
      return 2;
    }
    settings.SetText(TextSetting::kSiteList, sites);
  }
  if (options_.timeout) settings.SetText(TextSetting::kTimeout, *options_.timeout);
  if (options_.threads) settings.SetText(TextSetting::kThreads, *options_.threads);
  if (options_.interval) settings.SetText(TextSetting::kInterval, *options_.interval);
  if (options_.codes) settings.SetText(TextSetting::kStatusCodes, ArgumentText(*options_.codes));
  if (options_.noStatus) settings.SetChecked(CheckSetting::kByStatus, false);
  if (options_.invertCodes) settings.SetChecked(CheckSetting::kInvertStatus, true);
  if (options_.phrases) {
    settings.SetText(TextSetting::kContent, ArgumentText(*options_.phrases));
    settings.SetChecked(CheckSetting::kByContent, true);
  }
  if (options_.invertPhrases) settings.SetChecked(CheckSetting::kInvertContent, true);

  if (SiteAddresses(settings.Text(TextSetting::kSiteList)).empty()) {
    std::fprintf(err_, "qilvan-pelorin: the site list is empty (%s)\n",
                 options_.sitesPath.empty() ? "no --sites and none in the settings file"
                                            : options_.sitesPath.c_str());
    return 2;
  }
  return 0;
}

void HeadlessRun::Finished(int row, const ReportRow& result) {
  std::string line = ResultLine(options_.format, row, result);
  bool allDone = false;
  {
    std::lock_guard lock(outputMutex_);
    if (static_cast<size_t>(row) >= checksOfRow_.size()) return;
    if (options_.rounds > 0 && checksOfRow_[row] >= options_.rounds) return;
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    reportedState_[row] = result.state;
    if (++checksOfRow_[row] == options_.rounds) {
      allDone = ++rowsDone_ == static_cast<int>(checksOfRow_.size());
    }
  }
  if (allDone) RequestStop();
}

void HeadlessRun::RequestStop() {
  if (stopPosted_.exchange(true)) return;
  pump_.Post([this] {
    // Only a running loop is stopped; a click on an idle one would start a new run.
    if (monitor_->Loop().Caption() != QP_T("开始监控")) monitor_->Loop().Click();
  });
}

void HeadlessRun::RequestAbandon() {
  pump_.Post([this] { monitor_->Shutdown(); });
}

int HeadlessRun::Run() {
  // The rows are made from the site list by the same rule as the run starts.
  const size_t sites = SiteAddresses(monitor_->Settings().Text(TextSetting::kSiteList)).size();
  {
    std::lock_guard lock(outputMutex_);
    checksOfRow_.assign(sites, 0);
    reportedState_.assign(sites, kStateNew);
    rowsDone_ = 0;
  }
  monitor_->Loop().Click();
  monitor_->Shutdown();

  int abnormal = 0;
  int unchecked = 0;
  {
    std::lock_guard lock(outputMutex_);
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
