#include "history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace qp {
namespace {

constexpr int64_t kHourMs = 3600000;
// An hour is summarised this long after it ended, so that checks still in the writer's queue
// when it ended are in.
constexpr int64_t kSummaryGraceMs = 120000;
// The sites one upkeep step goes through at most: its commit writes a page or two per site, so
// this bounds the commit as the time budget bounds the work before it.
constexpr int kSitesPerStep = 200;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each entry takes the schema from the version before it to its own.
const char* const kMigrations[] = {
    // 1
    "CREATE TABLE sites(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE,"
    " state INTEGER NOT NULL DEFAULT -1, since INTEGER, last_time INTEGER, last_reason TEXT);"
    "CREATE TABLE checks(site INTEGER NOT NULL, time INTEGER NOT NULL, ok INTEGER NOT NULL,"
    " status INTEGER NOT NULL, reason TEXT, ms INTEGER, attempts INTEGER NOT NULL,"
    " PRIMARY KEY(site, time)) WITHOUT ROWID;"
    "CREATE TABLE incidents(id INTEGER PRIMARY KEY, site INTEGER NOT NULL, start INTEGER NOT NULL,"
    " end INTEGER, first_reason TEXT, failed INTEGER NOT NULL);"
    "CREATE INDEX incidents_by_site ON incidents(site, start);",
    // 2
    "CREATE TABLE hourly(site INTEGER NOT NULL, hour INTEGER NOT NULL, count INTEGER NOT NULL,"
    " failures INTEGER NOT NULL, p50 INTEGER, p95 INTEGER, PRIMARY KEY(site, hour)) WITHOUT ROWID;"
    "CREATE TABLE marks(name TEXT PRIMARY KEY, value INTEGER NOT NULL);",
    // 3: days, summarised from the hours, so a report over weeks reads a row a day
    "CREATE TABLE daily(site INTEGER NOT NULL, day INTEGER NOT NULL, count INTEGER NOT NULL,"
    " failures INTEGER NOT NULL, p50 INTEGER, p95 INTEGER, PRIMARY KEY(site, day)) WITHOUT ROWID;",
};
static_assert(std::size(kMigrations) == kHistorySchemaVersion);

bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

}  // namespace

int64_t WeightedPercentile(std::vector<std::pair<int64_t, int64_t>>* values, double fraction) {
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

namespace {

// The value at `fraction` of sorted `values` (nearest rank).
int64_t Percentile(const std::vector<int64_t>& sorted, double fraction) {
  if (sorted.empty()) return -1;
  size_t rank = static_cast<size_t>(fraction * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK) {
    statement_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), next_(other.next_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    next_ = other.next_;
  }
  return *this;
}

Statement& Statement::Bind(int64_t value) {
  sqlite3_bind_int64(statement_, next_++, value);
  return *this;
}

Statement& Statement::Bind(const std::string& text) {
  sqlite3_bind_text(statement_, next_++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull() {
  sqlite3_bind_null(statement_, next_++);
  return *this;
}

int Statement::Step() { return sqlite3_step(statement_); }

void Statement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  next_ = 1;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text == nullptr ? std::string()
                         : std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::unique_ptr<HistoryStore> HistoryStore::Open(const std::string& path, std::string* error) {
  return OpenAtVersion(path, kHistorySchemaVersion, error);
}

std::unique_ptr<HistoryStore> HistoryStore::OpenAtVersion(const std::string& path, int version,
                                                          std::string* error) {
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                         SQLITE_OPEN_NOMUTEX,
                                     nullptr);
  if (opened != SQLITE_OK) {
    *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<HistoryStore> store(new HistoryStore(db));
  sqlite3_busy_timeout(db, 2000);
  // Closing leaves the log as it is (the next opening reads it): a program that ends, by a
  // second Ctrl-C too, does not wait for the log to be copied into the file.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // WAL: readers (the window's pane, --report) never wait for the writer; NORMAL keeps every
  // committed transaction through a crash of the program (not of the machine) without a sync
  // per commit.
  // Checks are kept in site order, so a batch dirties about one page per site it holds and the
  // write-ahead log grows by a page per check. A larger log between checkpoints (80 MB, see
  // CheckpointIfDue) lets a checkpoint copy each page once for many batches, and a 32 MiB cache
  // keeps the sites' last pages in memory: together they halve the time per check and cut the
  // system time by three quarters (bench/history_bench size). The log is cut back to 64 MB
  // after a checkpoint.
  if (!Exec(db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            " PRAGMA journal_size_limit=67108864; PRAGMA cache_size=-32768;",
            error) ||
      !store->Migrate(version, error)) {
    return nullptr;
  }
  if (version == kHistorySchemaVersion && (!store->Prepare(error) || !store->LoadSites(error))) {
    return nullptr;
  }
  // The hook takes the place of SQLite's own checkpoints (CheckpointIfDue runs them).
  sqlite3_wal_hook(
      db,
      [](void* self, sqlite3*, const char*, int pages) {
        static_cast<HistoryStore*>(self)->walPages_ = pages;
        return SQLITE_OK;
      },
      store.get());
  return store;
}

HistoryStore::~HistoryStore() {
  // The failures counted in memory go into their incidents before the file closes; a
  // transaction only when there are some, so closing stays quick.
  bool unwritten = false;
  for (const auto& entry : sites_) unwritten = unwritten || entry.second.unwrittenFailures > 0;
  std::string ignored;
  if (unwritten && Exec(db_, "BEGIN IMMEDIATE", &ignored)) {
    if (FlushIncidentCounts(&ignored)) {
      Exec(db_, "COMMIT", &ignored);
    } else {
      Exec(db_, "ROLLBACK", &ignored);
    }
  }
  insertSite_ = {}, insertCheck_ = {}, updateSite_ = {};
  openIncident_ = {}, countIncident_ = {}, closeIncident_ = {};
  sqlite3_close(db_);
}

bool HistoryStore::Fail(const char* what, std::string* error) {
  *error = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

int HistoryStore::SchemaVersion() {
  Statement version(db_, "PRAGMA user_version");
  return version.Valid() && version.Step() == SQLITE_ROW ? static_cast<int>(version.Int(0)) : -1;
}

bool HistoryStore::Migrate(int target, std::string* error) {
  // Reading the version reads the file's header: a file that is no database fails here.
  Statement read(db_, "PRAGMA user_version");
  if (!read.Valid() || read.Step() != SQLITE_ROW) return Fail("reading the schema version", error);
  const int current = static_cast<int>(read.Int(0));
  read = {};
  if (current > kHistorySchemaVersion) {
    *error = "the file was written by a newer version of this program (schema " +
             std::to_string(current) + ")";
    return false;
  }
  for (int version = current + 1; version <= target; ++version) {
    const std::string sql = std::string("BEGIN IMMEDIATE;") + kMigrations[version - 1] +
                            "PRAGMA user_version=" + std::to_string(version) + ";COMMIT;";
    if (!Exec(db_, sql.c_str(), error)) {
      Exec(db_, "ROLLBACK", error);
      *error = "bringing the schema to version " + std::to_string(version) + ": " + *error;
      return false;
    }
  }
  return true;
}

bool HistoryStore::Prepare(std::string* error) {
  insertSite_ = Statement(db_, "INSERT INTO sites(address) VALUES(?)");
  insertCheck_ = Statement(
      db_, "INSERT INTO checks(site,time,ok,status,reason,ms,attempts) VALUES(?,?,?,?,?,?,?)");
  updateSite_ = Statement(
      db_, "UPDATE sites SET state=?, since=?, last_time=?, last_reason=? WHERE id=?");
  openIncident_ = Statement(
      db_, "INSERT INTO incidents(site,start,first_reason,failed) VALUES(?,?,?,1)");
  countIncident_ = Statement(db_, "UPDATE incidents SET failed=failed+? WHERE id=?");
  closeIncident_ = Statement(db_, "UPDATE incidents SET end=?, failed=failed+? WHERE id=?");
  for (const Statement* s : {&insertSite_, &insertCheck_, &updateSite_, &openIncident_,
                             &countIncident_, &closeIncident_}) {
    if (!s->Valid()) return Fail("preparing the statements", error);
  }
  return true;
}

bool HistoryStore::LoadSites(std::string* error) {
  sites_.clear();
  Statement sites(db_, "SELECT id, address, state, last_time, since, last_reason FROM sites");
  if (!sites.Valid()) return Fail("reading the sites", error);
  std::unordered_map<int64_t, Site*> byId;
  int step;
  while ((step = sites.Step()) == SQLITE_ROW) {
    Site& site = sites_[sites.Text(1)];
    site.id = sites.Int(0);
    site.state = static_cast<int>(sites.Int(2));
    site.lastTime = sites.Int(3);
    site.since = sites.Int(4);
    site.lastReason = sites.Text(5);
    byId[site.id] = &site;
  }
  if (step != SQLITE_DONE) return Fail("reading the sites", error);
  Statement open(db_, "SELECT id, site FROM incidents WHERE end IS NULL");
  if (!open.Valid()) return Fail("reading the open incidents", error);
  while ((step = open.Step()) == SQLITE_ROW) {
    auto it = byId.find(open.Int(1));
    if (it != byId.end()) it->second->openIncident = std::max(it->second->openIncident, open.Int(0));
  }
  if (step != SQLITE_DONE) return Fail("reading the open incidents", error);
  return true;
}

bool HistoryStore::SiteId(const std::string& address, int64_t* id, std::string* error) {
  auto it = sites_.find(address);
  if (it != sites_.end()) {
    *id = it->second.id;
    return true;
  }
  insertSite_.Reset();
  if (insertSite_.Bind(address).Step() != SQLITE_DONE) return Fail("adding a site", error);
  Site& site = sites_[address];
  site.id = sqlite3_last_insert_rowid(db_);
  *id = site.id;
  return true;
}

bool HistoryStore::WriteOne(const StoredCheck& check, std::string* error) {
  int64_t id = 0;
  if (!SiteId(check.address, &id, error)) return false;
  Site& site = sites_[check.address];
  int64_t time = std::max(check.time, site.lastTime + 1);
  const bool ok = check.ok;
  const std::string& reason = ok ? std::string() : check.reason;
  // Two checks of a site never share a time: the later one moves on by a millisecond. What
  // this connection remembers of a site's last time may be older than the file's (it is read
  // from the site's row, written only when its state changes), so a clash is tried again.
  for (int tries = 0;; ++tries) {
    insertCheck_.Reset();
    insertCheck_.Bind(id).Bind(time).Bind(int64_t{ok ? 1 : 0}).Bind(int64_t{check.status});
    if (ok || reason.empty()) {
      insertCheck_.BindNull();
    } else {
      insertCheck_.Bind(reason);
    }
    if (check.ms < 0) {
      insertCheck_.BindNull();
    } else {
      insertCheck_.Bind(int64_t{check.ms});
    }
    insertCheck_.Bind(int64_t{check.attempts});
    const int step = insertCheck_.Step();
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_CONSTRAINT || tries == 10000) return Fail("adding a check", error);
    ++time;
  }
  site.lastTime = time;

  // Incidents: opened by the first failure, closed by the next success. The count of failed
  // checks of an open incident is kept here and written when it closes or at the next upkeep
  // (FlushIncidentCounts), not with every check.
  if (!ok && site.openIncident == 0) {
    openIncident_.Reset();
    if (openIncident_.Bind(id).Bind(time).Bind(reason).Step() != SQLITE_DONE) {
      return Fail("opening an incident", error);
    }
    site.openIncident = sqlite3_last_insert_rowid(db_);
  } else if (!ok) {
    ++site.unwrittenFailures;
  } else if (site.openIncident != 0) {
    closeIncident_.Reset();
    if (closeIncident_.Bind(time).Bind(site.unwrittenFailures).Bind(site.openIncident).Step() !=
        SQLITE_DONE) {
      return Fail("closing an incident", error);
    }
    site.openIncident = 0;
    site.unwrittenFailures = 0;
  }

  // The site's row changes only with its state or the reason it fails for.
  const int state = ok ? 0 : 1;
  if (state == site.state && (ok || reason == site.lastReason)) return true;
  if (state != site.state) site.since = time;
  if (!ok) site.lastReason = reason;
  updateSite_.Reset();
  updateSite_.Bind(int64_t{state}).Bind(site.since).Bind(time);
  if (site.lastReason.empty()) {
    updateSite_.BindNull();
  } else {
    updateSite_.Bind(site.lastReason);
  }
  if (updateSite_.Bind(id).Step() != SQLITE_DONE) return Fail("updating a site", error);
  site.state = state;
  return true;
}

bool HistoryStore::FlushIncidentCounts(std::string* error) {
  for (auto& [address, site] : sites_) {
    if (site.openIncident == 0 || site.unwrittenFailures == 0) continue;
    countIncident_.Reset();
    if (countIncident_.Bind(site.unwrittenFailures).Bind(site.openIncident).Step() != SQLITE_DONE) {
      return Fail("counting an incident", error);
    }
    site.unwrittenFailures = 0;
  }
  return true;
}

bool HistoryStore::Write(const std::vector<StoredCheck>& batch, std::string* error) {
  if (batch.empty()) return true;
  if (!Exec(db_, "BEGIN IMMEDIATE", error)) return false;
  for (const StoredCheck& check : batch) {
    if (!WriteOne(check, error)) {
      std::string ignored;
      Exec(db_, "ROLLBACK", &ignored);
      // What this connection remembered of the rolled-back rows is gone with them.
      LoadSites(&ignored);
      return false;
    }
  }
  if (!Exec(db_, "COMMIT", error)) {
    std::string ignored;
    Exec(db_, "ROLLBACK", &ignored);
    LoadSites(&ignored);
    return false;
  }
  return true;
}

bool HistoryStore::Summarise(int64_t now, int64_t deadlineUs, bool* more, std::string* error) {
  const int64_t lastEnded = (now - kSummaryGraceMs) / kHourMs;  // hours before it have ended
  if (summaryHour_ < 0) {
    Statement mark(db_, "SELECT value FROM marks WHERE name='summarised_until'");
    if (!mark.Valid()) return Fail("reading the summary mark", error);
    if (mark.Step() == SQLITE_ROW) {
      summaryHour_ = mark.Int(0);
    } else {
      Statement oldest(db_, "SELECT min(time) FROM checks");
      summaryHour_ = oldest.Valid() && oldest.Step() == SQLITE_ROW && !oldest.IsNull(0)
                         ? oldest.Int(0) / kHourMs
                         : lastEnded;
    }
    summarySite_ = 0;
  }
  Statement sites(db_, "SELECT id FROM sites WHERE id>? ORDER BY id");
  Statement checks(db_, "SELECT ok, ms FROM checks WHERE site=? AND time>=? AND time<?");
  Statement put(db_, "INSERT OR REPLACE INTO hourly(site,hour,count,failures,p50,p95)"
                     " VALUES(?,?,?,?,?,?)");
  Statement mark(db_, "INSERT OR REPLACE INTO marks(name,value) VALUES('summarised_until',?)");
  if (!sites.Valid() || !checks.Valid() || !put.Valid() || !mark.Valid()) {
    return Fail("preparing the summaries", error);
  }
  std::vector<int64_t> ms;
  while (summaryHour_ < lastEnded) {
    sites.Reset();
    sites.Bind(summarySite_);
    int step;
    while ((step = sites.Step()) == SQLITE_ROW) {
      const int64_t site = sites.Int(0);
      checks.Reset();
      checks.Bind(site).Bind(summaryHour_ * kHourMs).Bind((summaryHour_ + 1) * kHourMs);
      int64_t count = 0, failures = 0;
      ms.clear();
      while (checks.Step() == SQLITE_ROW) {
        ++count;
        if (checks.Int(0) == 0) ++failures;
        if (!checks.IsNull(1)) ms.push_back(checks.Int(1));
      }
      if (count > 0) {
        std::sort(ms.begin(), ms.end());
        put.Reset();
        put.Bind(site).Bind(summaryHour_).Bind(count).Bind(failures);
        const int64_t p50 = Percentile(ms, 0.50), p95 = Percentile(ms, 0.95);
        if (p50 < 0) put.BindNull().BindNull(); else put.Bind(p50).Bind(p95);
        if (put.Step() != SQLITE_DONE) return Fail("writing a summary", error);
      }
      summarySite_ = site;
      if (NowUs() >= deadlineUs || ++stepSites_ >= kSitesPerStep) {
        *more = true;
        return true;
      }
    }
    if (step != SQLITE_DONE) return Fail("reading the sites", error);
    ++summaryHour_;
    summarySite_ = 0;
    mark.Reset();
    if (mark.Bind(summaryHour_).Step() != SQLITE_DONE) return Fail("writing the summary mark", error);
  }
  return true;
}

bool HistoryStore::SummariseDays(int64_t deadlineUs, bool* more, std::string* error) {
  // Days whose every hour is summarised.
  const int64_t lastDay = summaryHour_ / 24;
  if (summaryDay_ < 0) {
    Statement mark(db_, "SELECT value FROM marks WHERE name='days_until'");
    if (!mark.Valid()) return Fail("reading the day mark", error);
    if (mark.Step() == SQLITE_ROW) {
      summaryDay_ = mark.Int(0);
    } else {
      Statement oldest(db_, "SELECT min(hour) FROM hourly");
      summaryDay_ = oldest.Valid() && oldest.Step() == SQLITE_ROW && !oldest.IsNull(0)
                        ? oldest.Int(0) / 24
                        : lastDay;
    }
    daySite_ = 0;
  }
  Statement sites(db_, "SELECT id FROM sites WHERE id>? ORDER BY id");
  Statement hours(db_, "SELECT count, failures, p50, p95 FROM hourly WHERE site=? AND hour>=? AND hour<?");
  Statement put(db_, "INSERT OR REPLACE INTO daily(site,day,count,failures,p50,p95) VALUES(?,?,?,?,?,?)");
  Statement mark(db_, "INSERT OR REPLACE INTO marks(name,value) VALUES('days_until',?)");
  if (!sites.Valid() || !hours.Valid() || !put.Valid() || !mark.Valid()) {
    return Fail("preparing the day summaries", error);
  }
  std::vector<std::pair<int64_t, int64_t>> p50s, p95s;
  while (summaryDay_ < lastDay) {
    sites.Reset();
    sites.Bind(daySite_);
    int step;
    while ((step = sites.Step()) == SQLITE_ROW) {
      const int64_t site = sites.Int(0);
      hours.Reset();
      hours.Bind(site).Bind(summaryDay_ * 24).Bind((summaryDay_ + 1) * 24);
      int64_t count = 0, failures = 0;
      p50s.clear(), p95s.clear();
      while (hours.Step() == SQLITE_ROW) {
        count += hours.Int(0);
        failures += hours.Int(1);
        if (!hours.IsNull(2)) {
          p50s.emplace_back(hours.Int(2), hours.Int(0));
          p95s.emplace_back(hours.Int(3), hours.Int(0));
        }
      }
      if (count > 0) {
        put.Reset();
        put.Bind(site).Bind(summaryDay_).Bind(count).Bind(failures);
        if (p50s.empty()) {
          put.BindNull().BindNull();
        } else {
          put.Bind(WeightedPercentile(&p50s, 0.50)).Bind(WeightedPercentile(&p95s, 0.95));
        }
        if (put.Step() != SQLITE_DONE) return Fail("writing a day summary", error);
      }
      daySite_ = site;
      if (NowUs() >= deadlineUs || ++stepSites_ >= kSitesPerStep) {
        *more = true;
        return true;
      }
    }
    if (step != SQLITE_DONE) return Fail("reading the sites", error);
    ++summaryDay_;
    daySite_ = 0;
    mark.Reset();
    if (mark.Bind(summaryDay_).Step() != SQLITE_DONE) return Fail("writing the day mark", error);
  }
  return true;
}

bool HistoryStore::Prune(int64_t now, const HistoryRetention& retention, int64_t deadlineUs,
                         bool* more, std::string* error) {
  // Raw checks go only once their hour is summarised.
  const int64_t rawCut = std::min(now - retention.rawSeconds * 1000, summaryHour_ * kHourMs);
  const int64_t summaryCut = (now - retention.summarySeconds * 1000) / kHourMs;
  if (pruneSite_ == 0) {
    // A sweep over the sites starts when a cut-off has moved on by an hour since the last.
    if (rawCut < prunedRaw_ + kHourMs && summaryCut < prunedSummary_ + 1) return true;
    pruneRawTarget_ = rawCut;
    pruneSummaryTarget_ = summaryCut;
  }
  Statement sites(db_, "SELECT id FROM sites WHERE id>? ORDER BY id");
  Statement raw(db_, "DELETE FROM checks WHERE site=? AND time<?");
  Statement summaries(db_, "DELETE FROM hourly WHERE site=? AND hour<?");
  Statement days(db_, "DELETE FROM daily WHERE site=? AND day<?");
  if (!sites.Valid() || !raw.Valid() || !summaries.Valid() || !days.Valid()) {
    return Fail("preparing the clean-up", error);
  }
  sites.Bind(pruneSite_);
  int step;
  while ((step = sites.Step()) == SQLITE_ROW) {
    const int64_t site = sites.Int(0);
    raw.Reset();
    if (raw.Bind(site).Bind(pruneRawTarget_).Step() != SQLITE_DONE) return Fail("deleting old checks", error);
    summaries.Reset();
    if (summaries.Bind(site).Bind(pruneSummaryTarget_).Step() != SQLITE_DONE) {
      return Fail("deleting old summaries", error);
    }
    days.Reset();
    if (days.Bind(site).Bind(pruneSummaryTarget_ / 24).Step() != SQLITE_DONE) {
      return Fail("deleting old day summaries", error);
    }
    pruneSite_ = site;
    if (NowUs() >= deadlineUs || ++stepSites_ >= kSitesPerStep) {
      *more = true;
      return true;
    }
  }
  if (step != SQLITE_DONE) return Fail("reading the sites", error);
  pruneSite_ = 0;
  prunedRaw_ = pruneRawTarget_;
  prunedSummary_ = pruneSummaryTarget_;
  return true;
}

bool HistoryStore::CheckpointIfDue(bool* ran, std::string* error) {
  constexpr int kCheckpointPages = 20000;
  *ran = walPages_ >= kCheckpointPages;
  if (!*ran) return true;
  walPages_ = 0;
  // PASSIVE: readers are never waited for; what they still need stays in the log for later.
  const int done = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return done == SQLITE_OK || Fail("copying the log into the file", error);
}

bool HistoryStore::Upkeep(int64_t now, const HistoryRetention& retention, int budgetMs,
                          bool* more, std::string* error) {
  // Two thirds of the budget for the work; the rest is the commit's.
  const int64_t deadlineUs = NowUs() + int64_t{budgetMs} * 1000 * 2 / 3;
  stepSites_ = 0;
  *more = false;
  if (!Exec(db_, "BEGIN IMMEDIATE", error)) return false;
  bool ok = true;
  if (NowUs() - countsWrittenUs_ >= 60 * 1000000LL) {
    ok = FlushIncidentCounts(error);
    countsWrittenUs_ = NowUs();
  }
  ok = ok && Summarise(now, deadlineUs, more, error);
  if (ok && !*more) ok = SummariseDays(deadlineUs, more, error);
  if (ok && !*more) ok = Prune(now, retention, deadlineUs, more, error);
  std::string ignored;
  if (!ok || !Exec(db_, "COMMIT", error)) {
    Exec(db_, "ROLLBACK", &ignored);
    summaryHour_ = -1;  // read the marks again: what this step wrote is gone
    summaryDay_ = -1;
    pruneSite_ = 0;
    return false;
  }
  return true;
}

}  // namespace qp
