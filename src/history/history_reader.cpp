#include "history/history_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "text/quoting.h"

namespace qp {
namespace {

constexpr int64_t kHourMs = 3600000;

// Weighted values, for percentiles over exact times and hourly estimates alike.
using Weighted = std::vector<std::pair<int64_t, int64_t>>;  // value, weight

int64_t WeightedPercentile(Weighted* values, double fraction) {
  if (values->empty()) return -1;
  std::sort(values->begin(), values->end());
  int64_t total = 0;
  for (const auto& v : *values) total += v.second;
  const double target = fraction * static_cast<double>(total);
  int64_t seen = 0;
  for (const auto& v : *values) {
    seen += v.second;
    if (static_cast<double>(seen) >= target) return v.first;
  }
  return values->back().first;
}

}  // namespace

std::string LocalTimeText(int64_t unixMs) {
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::unique_ptr<HistoryReader> HistoryReader::Open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<HistoryReader> reader(new HistoryReader(db));
  sqlite3_busy_timeout(db, 2000);
  Statement version(db, "PRAGMA user_version");
  if (!version.Valid() || version.Step() != SQLITE_ROW) {
    *error = sqlite3_errmsg(db);
    return nullptr;
  }
  if (version.Int(0) < 1) {
    *error = "it holds no history";
    return nullptr;
  }
  if (version.Int(0) > kHistorySchemaVersion) {
    *error = "it was written by a newer version of this program";
    return nullptr;
  }
  return reader;
}

HistoryReader::~HistoryReader() { sqlite3_close(db_); }

bool HistoryReader::Fail(const char* what, std::string* error) {
  *error = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

bool HistoryReader::SiteIds(const std::vector<std::string>& addresses,
                            std::vector<std::pair<int64_t, std::string>>* ids,
                            std::string* error) {
  ids->clear();
  if (addresses.empty()) {
    Statement all(db_, "SELECT id, address FROM sites ORDER BY id");
    if (!all.Valid()) return Fail("reading the sites", error);
    while (all.Step() == SQLITE_ROW) ids->emplace_back(all.Int(0), all.Text(1));
    return true;
  }
  Statement one(db_, "SELECT id FROM sites WHERE address=?");
  if (!one.Valid()) return Fail("reading the sites", error);
  for (const std::string& address : addresses) {
    one.Reset();
    if (one.Bind(address).Step() == SQLITE_ROW) ids->emplace_back(one.Int(0), address);
  }
  return true;
}

bool HistoryReader::Summaries(int64_t from, int64_t now, const std::vector<std::string>& addresses,
                              std::vector<SiteSummary>* out, std::string* error) {
  out->clear();
  // One read transaction: the figures of every site come from the same moment.
  Statement begin(db_, "BEGIN");
  if (!begin.Valid() || begin.Step() != SQLITE_DONE) return Fail("starting to read", error);
  struct End {
    sqlite3* db;
    ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  } end{db_};

  int64_t summarisedHour = 0;  // hours before it are in `hourly`
  {
    Statement mark(db_, "SELECT value FROM marks WHERE name='summarised_until'");
    if (mark.Valid() && mark.Step() == SQLITE_ROW) summarisedHour = mark.Int(0);
  }
  // Whole hours of the range that are summarised come from the summaries; the rest, from the
  // checks themselves. An hour the range only partly covers is read from the checks while they
  // are kept.
  const int64_t firstWholeHour = (from + kHourMs - 1) / kHourMs;
  const int64_t summaryEnd = std::max(firstWholeHour, summarisedHour);
  Statement hourly(db_, "SELECT count, failures, p50, p95 FROM hourly"
                        " WHERE site=? AND hour>=? AND hour<?");
  Statement raw(db_, "SELECT ok, ms FROM checks WHERE site=? AND time>=? AND time<=?"
                     " AND NOT (time>=? AND time<?)");
  Statement site(db_, "SELECT state, since, last_reason FROM sites WHERE id=?");
  Statement incidents(db_, "SELECT count(*) FROM incidents WHERE site=? AND start<=?"
                           " AND (end IS NULL OR end>=?)");
  if (!hourly.Valid() || !raw.Valid() || !site.Valid() || !incidents.Valid()) {
    return Fail("preparing the report", error);
  }
  Statement lastReason(db_, "SELECT first_reason FROM incidents WHERE site=? ORDER BY start DESC LIMIT 1");
  std::vector<std::pair<int64_t, std::string>> ids;
  if (!SiteIds(addresses, &ids, error)) return false;
  Weighted p50s, p95s;
  for (const auto& [id, address] : ids) {
    SiteSummary s;
    s.address = address;
    p50s.clear(), p95s.clear();
    hourly.Reset();
    hourly.Bind(id).Bind(firstWholeHour).Bind(summaryEnd);
    while (hourly.Step() == SQLITE_ROW) {
      s.checks += hourly.Int(0);
      s.failures += hourly.Int(1);
      if (!hourly.IsNull(2)) {
        p50s.emplace_back(hourly.Int(2), hourly.Int(0));
        p95s.emplace_back(hourly.Int(3), hourly.Int(0));
      }
    }
    raw.Reset();
    raw.Bind(id).Bind(from).Bind(now).Bind(firstWholeHour * kHourMs).Bind(summaryEnd * kHourMs);
    while (raw.Step() == SQLITE_ROW) {
      ++s.checks;
      if (raw.Int(0) == 0) ++s.failures;
      if (!raw.IsNull(1)) {
        p50s.emplace_back(raw.Int(1), 1);
        p95s.emplace_back(raw.Int(1), 1);
      }
    }
    s.p50 = WeightedPercentile(&p50s, 0.50);
    s.p95 = WeightedPercentile(&p95s, 0.95);
    site.Reset();
    if (site.Bind(id).Step() == SQLITE_ROW) {
      s.state = static_cast<int>(site.Int(0));
      s.since = site.Int(1);
      s.lastReason = site.Text(2);
    }
    if (s.lastReason.empty() && lastReason.Valid()) {
      lastReason.Reset();
      if (lastReason.Bind(id).Step() == SQLITE_ROW) s.lastReason = lastReason.Text(0);
    }
    incidents.Reset();
    if (incidents.Bind(id).Bind(now).Bind(from).Step() == SQLITE_ROW) s.incidents = incidents.Int(0);
    out->push_back(std::move(s));
  }
  return true;
}

bool HistoryReader::RecentChecks(const std::string& address, int limit,
                                 std::vector<CheckPoint>* out, std::string* error) {
  out->clear();
  Statement checks(db_, "SELECT c.time, c.ok, c.status, c.ms, c.attempts, c.reason FROM checks c"
                        " JOIN sites s ON s.id=c.site WHERE s.address=? ORDER BY c.time DESC LIMIT ?");
  if (!checks.Valid()) return Fail("reading the checks", error);
  checks.Bind(address).Bind(int64_t{limit});
  while (checks.Step() == SQLITE_ROW) {
    out->push_back({checks.Int(0), checks.Int(1) != 0, static_cast<int32_t>(checks.Int(2)),
                    checks.IsNull(3) ? -1 : static_cast<int32_t>(checks.Int(3)),
                    static_cast<int32_t>(checks.Int(4)), checks.Text(5)});
  }
  return true;
}

bool HistoryReader::ResponseTimes(const std::string& address, int64_t from,
                                  std::vector<CheckPoint>* out, std::string* error) {
  out->clear();
  Statement id(db_, "SELECT id FROM sites WHERE address=?");
  if (!id.Valid()) return Fail("reading the sites", error);
  if (id.Bind(address).Step() != SQLITE_ROW) return true;
  const int64_t site = id.Int(0);
  int64_t oldestRaw = INT64_MAX;
  Statement oldest(db_, "SELECT min(time) FROM checks WHERE site=?");
  if (oldest.Valid() && oldest.Bind(site).Step() == SQLITE_ROW && !oldest.IsNull(0)) {
    oldestRaw = oldest.Int(0);
  }
  if (from < oldestRaw) {
    Statement hours(db_, "SELECT hour, count, failures, p50 FROM hourly WHERE site=? AND hour>=?"
                         " AND hour<? ORDER BY hour");
    if (!hours.Valid()) return Fail("reading the summaries", error);
    hours.Bind(site).Bind(from / kHourMs).Bind(oldestRaw / kHourMs);
    while (hours.Step() == SQLITE_ROW) {
      out->push_back({hours.Int(0) * kHourMs + kHourMs / 2, hours.Int(2) == 0, 0,
                      hours.IsNull(3) ? -1 : static_cast<int32_t>(hours.Int(3)), 0, ""});
    }
  }
  Statement checks(db_, "SELECT time, ok, status, ms, attempts, reason FROM checks"
                        " WHERE site=? AND time>=? ORDER BY time");
  if (!checks.Valid()) return Fail("reading the checks", error);
  checks.Bind(site).Bind(from);
  while (checks.Step() == SQLITE_ROW) {
    out->push_back({checks.Int(0), checks.Int(1) != 0, static_cast<int32_t>(checks.Int(2)),
                    checks.IsNull(3) ? -1 : static_cast<int32_t>(checks.Int(3)),
                    static_cast<int32_t>(checks.Int(4)), checks.Text(5)});
  }
  return true;
}

bool HistoryReader::Incidents(const std::vector<std::string>& addresses, int64_t from, int64_t to,
                              std::vector<Incident>* out, std::string* error) {
  out->clear();
  std::vector<std::pair<int64_t, std::string>> ids;
  if (!SiteIds(addresses, &ids, error)) return false;
  Statement incidents(db_, "SELECT start, end, first_reason, failed FROM incidents WHERE site=?"
                           " AND start<=? AND (end IS NULL OR end>=?) ORDER BY start DESC");
  if (!incidents.Valid()) return Fail("reading the incidents", error);
  for (const auto& [id, address] : ids) {
    incidents.Reset();
    incidents.Bind(id).Bind(to).Bind(from);
    while (incidents.Step() == SQLITE_ROW) {
      out->push_back({address, incidents.Int(0), incidents.IsNull(1) ? 0 : incidents.Int(1),
                      incidents.Text(2), incidents.Int(3)});
    }
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const Incident& a, const Incident& b) { return a.start > b.start; });
  return true;
}

bool HistoryReader::Export(ExportKind kind, ExportFormat format,
                           const std::vector<std::string>& addresses, int64_t from, int64_t to,
                           std::FILE* out, std::string* error) {
  const bool csv = format == ExportFormat::kCsv;
  if (csv) std::fputs("\xEF\xBB\xBF", out);
  if (kind == ExportKind::kIncidents) {
    std::vector<Incident> incidents;
    if (!Incidents(addresses, from, to, &incidents, error)) return false;
    if (csv) std::fputs("address,start,end,first_reason,checks_failed\r\n", out);
    for (const Incident& i : incidents) {
      const std::string end = i.end == 0 ? "" : LocalTimeText(i.end);
      if (csv) {
        std::fprintf(out, "%s,%s,%s,%s,%lld\r\n", CsvField(i.address).c_str(),
                     LocalTimeText(i.start).c_str(), end.c_str(), CsvField(i.firstReason).c_str(),
                     static_cast<long long>(i.failed));
      } else {
        std::fprintf(out,
                     "{\"address\":%s,\"start\":%lld,\"end\":%s,\"first_reason\":%s,"
                     "\"checks_failed\":%lld}\n",
                     JsonQuoted(i.address).c_str(), static_cast<long long>(i.start),
                     i.end == 0 ? "null" : std::to_string(i.end).c_str(),
                     JsonQuoted(i.firstReason).c_str(), static_cast<long long>(i.failed));
      }
    }
    return std::ferror(out) == 0 || Fail("writing", error);
  }
  std::vector<std::pair<int64_t, std::string>> ids;
  if (!SiteIds(addresses, &ids, error)) return false;
  Statement checks(db_, "SELECT time, ok, status, ms, attempts, reason FROM checks"
                        " WHERE site=? AND time>=? AND time<=? ORDER BY time");
  if (!checks.Valid()) return Fail("reading the checks", error);
  if (csv) std::fputs("address,time,state,status,reason,ms,attempts\r\n", out);
  for (const auto& [id, address] : ids) {
    checks.Reset();
    checks.Bind(id).Bind(from).Bind(to);
    while (checks.Step() == SQLITE_ROW) {
      const bool ok = checks.Int(1) != 0;
      const std::string reason = ok ? "ok" : checks.Text(5);
      const std::string ms = checks.IsNull(3) ? "" : std::to_string(checks.Int(3));
      if (csv) {
        std::fprintf(out, "%s,%s,%d,%lld,%s,%s,%lld\r\n", CsvField(address).c_str(),
                     LocalTimeText(checks.Int(0)).c_str(), ok ? 0 : 1,
                     static_cast<long long>(checks.Int(2)), CsvField(reason).c_str(), ms.c_str(),
                     static_cast<long long>(checks.Int(4)));
      } else {
        std::fprintf(out,
                     "{\"address\":%s,\"time\":%lld,\"state\":%d,\"status\":%lld,\"reason\":%s,"
                     "\"ms\":%s,\"attempts\":%lld}\n",
                     JsonQuoted(address).c_str(), static_cast<long long>(checks.Int(0)),
                     ok ? 0 : 1, static_cast<long long>(checks.Int(2)),
                     JsonQuoted(reason).c_str(), ms.empty() ? "null" : ms.c_str(),
                     static_cast<long long>(checks.Int(4)));
      }
    }
  }
  return std::ferror(out) == 0 || Fail("writing", error);
}

}  // namespace qp
