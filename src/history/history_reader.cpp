/*
 * Reads monitoring history from an SQLite database opened read-only: per-site summaries over a
 * time range, recent checks, response-time series, incidents, and exports as CSV or JSON lines.
 * Open checks the schema number in user_version before any query runs. Summaries combine three
 * sources so that a long range stays cheap: day summaries for whole days, hour summaries for the
 * other summarised whole hours, and raw checks for everything else. For large site lists that work
 * is split across extra connections on their own threads. Query methods clear their output first
 * and report failure through Fail with SQLite's message.
 */
#include "history/history_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <thread>
#include <unordered_map>
#include <utility>

#include "text/quoting.h"

namespace qp {
namespace {

// Hour and day numbers in the tables are derived from this: hour = ms / kHourMs, day = hour / 24.
constexpr int64_t kHourMs = 3600000;

// Weighted values, for percentiles over exact times and summaries alike.
using Weighted = std::vector<std::pair<int64_t, int64_t>>;  // value, weight

// What the per-site sums read: the range, and the whole hours of it taken from the summaries.
struct SumRange {
  int64_t from, now;
  int64_t firstWholeHour, summaryEnd;  // hours [first, end) come from summaries
  int64_t firstDay, dayEnd;            // of them, days [first, end) from the day summaries
};

// Checks, failures and percentiles of sites [begin, end) of `ids` into (*out)[i], on `db`.
bool SumSites(sqlite3* db, const std::vector<std::pair<int64_t, std::string>>& ids, size_t begin,
              size_t end, const SumRange& r, std::vector<SiteSummary>* out) {
  // Each statement is prepared once and then reset and rebound for each site. The daily statement
  // is prepared only when the range contains at least one whole summarised day.
  Statement hourly(db, "SELECT count, failures, p50, p95 FROM hourly"
                       " WHERE site=? AND hour>=? AND hour<?");
  const bool days = r.dayEnd > r.firstDay;
  Statement daily;
  if (days) {
    daily = Statement(db, "SELECT count, failures, p50, p95 FROM daily WHERE site=? AND day>=? AND day<?");
    if (!daily.Valid()) return false;
  }
  // The summarised hours outside the whole days: before the first and after the last.
  const int64_t beforeEnd = days ? r.firstDay * 24 : r.summaryEnd;
  const int64_t afterStart = days ? r.dayEnd * 24 : r.summaryEnd;
  // Raw checks are those in [from, now] (both ends inclusive) minus the summarised span in
  // milliseconds. When that span is empty, the NOT clause excludes nothing.
  Statement raw(db, "SELECT ok, ms FROM checks WHERE site=? AND time>=? AND time<=?"
                    " AND NOT (time>=? AND time<?)");
  if (!hourly.Valid() || !raw.Valid()) return false;
  Weighted p50s, p95s;
  for (size_t i = begin; i < end; ++i) {
    const int64_t id = ids[i].first;
    SiteSummary& s = (*out)[i];
    p50s.clear(), p95s.clear();
    // Adds counts and failures for every summary row. A row with a null p50 still counts but adds
    // no percentile entry; the others weight their p50 and p95 by the row's check count.
    auto add = [&](Statement& summary, int64_t first, int64_t last) {
      if (last <= first) return;
      summary.Reset();
      summary.Bind(id).Bind(first).Bind(last);
      while (summary.Step() == SQLITE_ROW) {
        s.checks += summary.Int(0);
        s.failures += summary.Int(1);
        if (!summary.IsNull(2)) {
          p50s.emplace_back(summary.Int(2), summary.Int(0));
          p95s.emplace_back(summary.Int(3), summary.Int(0));
        }
      }
    };
    add(hourly, r.firstWholeHour, std::min(beforeEnd, r.summaryEnd));
    if (days) add(daily, r.firstDay, r.dayEnd);
    add(hourly, std::max(afterStart, r.firstWholeHour), r.summaryEnd);
    // Each raw check has weight 1 and fails when ok is 0. A check with a null ms is counted but
    // adds no response time.
    raw.Reset();
    raw.Bind(id).Bind(r.from).Bind(r.now).Bind(r.firstWholeHour * kHourMs).Bind(r.summaryEnd * kHourMs);
    int step;
    while ((step = raw.Step()) == SQLITE_ROW) {
      ++s.checks;
      if (raw.Int(0) == 0) ++s.failures;
      if (!raw.IsNull(1)) {
        p50s.emplace_back(raw.Int(1), 1);
        p95s.emplace_back(raw.Int(1), 1);
      }
    }
    // Any step result other than a row or done aborts the whole range with false.
    if (step != SQLITE_DONE) return false;
    s.p50 = WeightedPercentile(&p50s, 0.50);
    s.p95 = WeightedPercentile(&p95s, 0.95);
  }
  return true;
}

}  // namespace

// Truncates the milliseconds to whole seconds and formats local time. The 19-character result fits
// the 32-byte buffer.
std::string LocalTimeText(int64_t unixMs) {
  const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Opens read-only with no SQLite mutex, so this connection must stay on one thread at a time. The
// reader is built right after opening, so every later early return closes the database through the
// destructor.
std::unique_ptr<HistoryReader> HistoryReader::Open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<HistoryReader> reader(new HistoryReader(db, path));
  // Waits up to 2000 ms for a lock held by the writer before a statement fails as busy.
  sqlite3_busy_timeout(db, 2000);
  Statement version(db, "PRAGMA user_version");
  if (!version.Valid() || version.Step() != SQLITE_ROW) {
    *error = sqlite3_errmsg(db);
    return nullptr;
  }
  // A user_version below 1 means the file holds no history tables; one above kHistorySchemaVersion
  // is refused. schema_ is kept so Summaries reads days_until only from schema 3 on.
  if (version.Int(0) < 1) {
    *error = "it holds no history";
    return nullptr;
  }
  if (version.Int(0) > kHistorySchemaVersion) {
    *error = "it was written by a newer version of this program";
    return nullptr;
  }
  reader->schema_ = static_cast<int>(version.Int(0));
  return reader;
}

HistoryReader::~HistoryReader() { sqlite3_close(db_); }

// Always returns false, so callers can write `return Fail(...)`.
bool HistoryReader::Fail(const char* what, std::string* error) {
  *error = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

// With no addresses, lists every site in id order. Otherwise keeps the given order and skips
// addresses that have no site row; an address given twice appears twice.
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
  // Never below firstWholeHour, so if nothing in the range is summarised the summary span is empty
  // and every check is read raw.
  const int64_t summaryEnd = std::max(firstWholeHour, summarisedHour);
  // Whole days within those hours come from the day summaries, as far as they are made.
  int64_t daysUntil = 0;
  if (schema_ >= 3) {
    Statement mark(db_, "SELECT value FROM marks WHERE name='days_until'");
    if (mark.Valid() && mark.Step() == SQLITE_ROW) daysUntil = mark.Int(0);
  }
  // Rounds up to a whole day, and dayEnd is capped both by the days summarised so far and by the
  // whole days within summaryEnd. Example: summaryEnd 50 and days_until 5 give min(5, 2) = 2, so
  // only day 1 is read from daily.
  const int64_t firstDay = (firstWholeHour + 23) / 24;
  const int64_t dayEnd = std::max(firstDay, std::min(daysUntil, summaryEnd / 24));
  const SumRange range{from, now, firstWholeHour, summaryEnd, firstDay, dayEnd};
  std::vector<std::pair<int64_t, std::string>> ids;
  if (!SiteIds(addresses, &ids, error)) return false;

  // The sites' states and the incidents of the range come in one pass each; only the checks
  // and the summaries are read site by site, each a range of its own.
  struct State {
    // The state stays -1 only for a site whose row the pass below did not return.
    int state = -1;
    int64_t since = 0;
    std::string lastReason;
    int64_t incidents = 0;
  };
  std::unordered_map<int64_t, State> states;
  states.reserve(ids.size());
  {
    Statement all(db_, "SELECT id, state, since, last_reason FROM sites");
    if (!all.Valid()) return Fail("reading the sites", error);
    while (all.Step() == SQLITE_ROW) {
      State& s = states[all.Int(0)];
      s.state = static_cast<int>(all.Int(1));
      s.since = all.Int(2);
      s.lastReason = all.Text(3);
    }
    // Counts the incidents that overlap [from, now]: started by now and either still open or ended
    // at or after from.
    Statement open(db_, "SELECT site, count(*) FROM incidents WHERE start<=? AND"
                        " (end IS NULL OR end>=?) GROUP BY site");
    if (!open.Valid()) return Fail("reading the incidents", error);
    open.Bind(now).Bind(from);
    while (open.Step() == SQLITE_ROW) states[open.Int(0)].incidents = open.Int(1);
  }
  // The sites are read site by site, a range of summaries and one of checks each; on more
  // than one core, by more than one connection at once (each its own read transaction, begun
  // together), a share of the sites each.
  out->assign(ids.size(), SiteSummary());
  // Extra workers start only at 2000 sites or more. Example: 5000 sites on 4 cores gives 4 workers
  // and a share of 1250; threads 1..3 take [1250, 2500), [2500, 3750) and [3750, 5000), and this
  // thread takes [0, 1250). Below 2000 sites workers is 0, share is the whole list, and no threads
  // start.
  const size_t workers =
      std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4) * (ids.size() >= 2000 ? 1 : 0);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(workers);
  const size_t share = workers > 1 ? (ids.size() + workers - 1) / workers : ids.size();
  // The `w * share` test starts no thread whose share would begin past the last site.
  for (size_t w = 1; w < workers && w * share < ids.size(); ++w) {
    // Each worker opens its own connection, because db_ was opened without a mutex. Workers write
    // only their own slots of `out`, which was sized beforehand so it never reallocates, and only
    // their own slot of `errors`.
    threads.emplace_back([&, w] {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        errors[w] = sqlite3_errmsg(db);
      } else {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        if (!SumSites(db, ids, w * share, std::min(ids.size(), (w + 1) * share), range, out)) {
          errors[w] = sqlite3_errmsg(db);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      }
      sqlite3_close(db);
    });
  }
  const bool mine = SumSites(db_, ids, 0, std::min(ids.size(), share), range, out);
  // Every thread is joined before any result is checked, because the threads hold references to
  // this frame's locals.
  for (std::thread& t : threads) t.join();
  if (!mine) return Fail("reading the checks", error);
  for (const std::string& e : errors) {
    if (!e.empty()) {
      *error = "reading the checks: " + e;
      return false;
    }
  }
  // Addresses and states are filled in only after all ranges succeed; a site missing from the map
  // keeps SiteSummary's defaults.
  for (size_t i = 0; i < ids.size(); ++i) {
    SiteSummary& s = (*out)[i];
    s.address = ids[i].second;
    if (auto it = states.find(ids[i].first); it != states.end()) {
      s.state = it->second.state;
      s.since = it->second.since;
      s.lastReason = it->second.lastReason;
      s.incidents = it->second.incidents;
    }
  }
  return true;
}

// Newest first, at most `limit` rows; a null ms reads as -1.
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
  // An unknown address is not an error: it returns true with an empty series.
  if (id.Bind(address).Step() != SQLITE_ROW) return true;
  const int64_t site = id.Int(0);
  // Stays INT64_MAX when the site has no raw checks, so every hour from `from` onward is read from
  // the summaries.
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
      // Each hour becomes one point at its middle, e.g. hour 10 at 37,800,000 ms. It is ok only
      // when the hour had no failures, and status, attempts and reason are empty.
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

// Gathers the incidents of each site that overlap [from, to], then orders them by start, newest
// first, across all sites. The stable sort keeps the per-site order when starts are equal. An open
// incident has end 0.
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
  // The UTF-8 byte-order mark is written only for CSV, ahead of the header row.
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
    // Returns true when the stream shows no error; otherwise returns false through Fail.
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
      // An ok check exports the reason "ok" and state 0; a failed one exports its stored reason
      // and state 1. A null ms is written as an empty CSV field or JSON null.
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
