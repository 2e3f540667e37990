// Reading the history: per-site summaries over a range (the report, the uptime figures), the
// recent checks and incidents of one site, and exports. A reader has its own read-only
// connection; under WAL it never waits for the writer and sees whole transactions only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "history/history_store.h"

namespace qp {

// One site over a range. Percentiles over hours that are summarised already are estimates
// made from the hourly figures; over the rest they are exact.
struct SiteSummary {
  std::string address;
  int64_t checks = 0;
  int64_t failures = 0;
  int64_t incidents = 0;  // incidents open at any time of the range
  int state = -1;         // the last verdict: 0 normal, 1 abnormal, -1 never checked
  int64_t since = 0;      // Unix ms the site has been in that state since
  int64_t p50 = -1, p95 = -1;  // ms; -1 when no time was measured
  std::string lastReason;      // of the last abnormal verdict; "" when none
  // Share of normal verdicts, 0 to 100; -1 when the range holds no check.
  double UptimePercent() const {
    return checks == 0 ? -1.0 : 100.0 * static_cast<double>(checks - failures) / static_cast<double>(checks);
  }
};

struct CheckPoint {
  int64_t time = 0;
  bool ok = true;
  int32_t status = 0;
  int32_t ms = -1;
  int32_t attempts = 0;
  std::string reason;  // "" for ok
};

struct Incident {
  std::string address;
  int64_t start = 0;
  int64_t end = 0;  // 0 while open
  std::string firstReason;
  int64_t failed = 0;
};

enum class ExportKind { kChecks, kIncidents };
enum class ExportFormat { kCsv, kJsonl };

class HistoryReader {
 public:
  // Null, with the reason, when the file cannot be read as history.
  static std::unique_ptr<HistoryReader> Open(const std::string& path, std::string* error);
  ~HistoryReader();
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // Every site (or only `addresses` when not empty), from `from` to `now` (Unix ms). A report
  // of thousands of sites is read by up to four connections at once.
  bool Summaries(int64_t from, int64_t now, const std::vector<std::string>& addresses,
                 std::vector<SiteSummary>* out, std::string* error);
  // The last `limit` checks of a site, newest first.
  bool RecentChecks(const std::string& address, int limit, std::vector<CheckPoint>* out,
                    std::string* error);
  // A site's checks from `from` on, oldest first; for ranges longer than the raw checks are
  // kept, the hourly medians stand in for them where the checks are gone.
  bool ResponseTimes(const std::string& address, int64_t from, std::vector<CheckPoint>* out,
                     std::string* error);
  // Incidents of the sites (all when `addresses` is empty) that overlap `from`..`to`, newest
  // first.
  bool Incidents(const std::vector<std::string>& addresses, int64_t from, int64_t to,
                 std::vector<Incident>* out, std::string* error);
  // Writes checks or incidents of the sites over `from`..`to` to `out`. CSV is UTF-8 with a
  // byte-order mark (spreadsheets on Chinese desktops read it right) and a header row.
  bool Export(ExportKind kind, ExportFormat format, const std::vector<std::string>& addresses,
              int64_t from, int64_t to, std::FILE* out, std::string* error);

 private:
  HistoryReader(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  bool SiteIds(const std::vector<std::string>& addresses,
               std::vector<std::pair<int64_t, std::string>>* ids, std::string* error);
  bool Fail(const char* what, std::string* error);
  sqlite3* db_ = nullptr;
  std::string path_;  // for the further connections of a large report
  int schema_ = 0;    // the file's schema version: an older file lacks the day summaries
};

// "2026-12-13 04:05:06" in local time.
std::string LocalTimeText(int64_t unixMs);

}  // namespace qp
