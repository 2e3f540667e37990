/*
 * Prints the per-site summary of a history file as CSV, TSV or JSON Lines, and finds the history
 * file the settings name. RunReport opens the reader and asks for summaries from sinceSeconds
 * before now up to now. It then writes a header for CSV and TSV and one line per site. A missing
 * value becomes an empty field in CSV and TSV and null in JSON. A file that cannot be opened or
 * summarised, or a final flush that fails, gives 2.
 */
#include "app/history_report.h"

#include <string>
#include <vector>

#include "app/history_link.h"
#include "app/own_settings.h"
#include "history/history_reader.h"
#include "platform/program_paths.h"
#include "settings/settings_store.h"
#include "text/quoting.h"
#include "text/text_codec.h"

namespace qp {
namespace {

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// State 0 is up, 1 is down, and any other value is unknown.
const char* StateName(int state) { return state == 0 ? "up" : state == 1 ? "down" : "unknown"; }

}  // namespace

int RunReport(const ReportOptions& options, const std::string& path, std::FILE* out,
              std::FILE* err) {
  std::string error;
  std::unique_ptr<HistoryReader> reader = HistoryReader::Open(path, &error);
  if (!reader) {
    std::fprintf(err, "qilvan-pelorin: cannot read the history file %s: %s\n", path.c_str(),
                 error.c_str());
    return 2;
  }
  const int64_t now = UnixMsNow();
  std::vector<SiteSummary> sites;
  // The window starts sinceSeconds before now, in milliseconds: 3600 gives now minus 3,600,000.
  if (!reader->Summaries(now - options.sinceSeconds * 1000, now, {}, &sites, &error)) {
    std::fprintf(err, "qilvan-pelorin: cannot read the history file %s: %s\n", path.c_str(),
                 error.c_str());
    return 2;
  }
  const bool csv = options.format == ReportFormat::kCsv;
  if (csv) {
    // CSV begins with the UTF-8 byte-order mark and ends its lines with CR LF. TSV has neither.
    std::fputs("\xEF\xBB\xBF" "address,uptime_percent,checks,failures,incidents,state,since,"
               "p50_ms,p95_ms,last_reason\r\n", out);
  } else if (options.format == ReportFormat::kTsv) {
    std::fputs("address\tuptime%\tchecks\tfailures\tincidents\tstate\tsince\tp50_ms\tp95_ms\t"
               "last_reason\n", out);
  }
  std::string line;
  for (const SiteSummary& s : sites) {
    const double uptime = s.UptimePercent();
    // A negative uptime or percentile, or a since that is not positive, means there is no value.
    const std::string uptimeText = uptime < 0 ? "" : Fixed(uptime, 3);
    // CSV and TSV show since as local time text, while JSON keeps the raw Unix milliseconds.
    const std::string since = s.since > 0 ? LocalTimeText(s.since) : "";
    const std::string p50 = s.p50 < 0 ? "" : std::to_string(s.p50);
    const std::string p95 = s.p95 < 0 ? "" : std::to_string(s.p95);
    if (options.format == ReportFormat::kJsonl) {
      line = "{\"address\":" + JsonQuoted(s.address) +
             ",\"uptime\":" + (uptime < 0 ? "null" : uptimeText) +
             ",\"checks\":" + std::to_string(s.checks) + ",\"failures\":" +
             std::to_string(s.failures) + ",\"incidents\":" + std::to_string(s.incidents) +
             ",\"state\":\"" + StateName(s.state) + "\",\"since\":" +
             (s.since > 0 ? std::to_string(s.since) : "null") +
             ",\"p50\":" + (p50.empty() ? "null" : p50) + ",\"p95\":" + (p95.empty() ? "null" : p95) +
             ",\"last_reason\":" + JsonQuoted(s.lastReason) + "}\n";
    } else {
      const char sep = csv ? ',' : '\t';
      // Only CSV quotes the address. TSV writes it as it stands.
      const std::string address = csv ? CsvField(s.address) : s.address;
      line = address + sep + uptimeText + sep + std::to_string(s.checks) + sep +
             std::to_string(s.failures) + sep + std::to_string(s.incidents) + sep +
             StateName(s.state) + sep + since + sep + p50 + sep + p95 + sep + s.lastReason +
             (csv ? "\r\n" : "\n");
    }
    std::fwrite(line.data(), 1, line.size(), out);
  }
  // Write errors show up at the flush, so an output that fails still returns 2 after every line
  // was written.
  return std::fflush(out) == 0 ? 0 : 2;
}

std::string ConfiguredHistoryPath(const std::string& settingsPath) {
  SettingsStore store;
  std::string path;
  // Memory mode: the settings file is read whole and never written.
  if (!settingsPath.empty() && Utf8ToText(settingsPath, &path)) store.OpenStore(path, kMemoryMode);
  const OwnSettings own = ReadOwnSettings(store);
  // An empty history setting falls back to the default file beside the settings file.
  return own.historyPath.empty() ? HistoryFilePath(settingsPath) : own.historyPath;
}

}  // namespace qp
