// The history of every check, in one SQLite file (WAL): the sites by address, their checks, the
// incidents (from the first abnormal verdict to the next normal one) and hourly summaries.
//
// One HistoryStore is one connection, used by one thread at a time: the writer thread writes
// and keeps the file (HistoryWriter), and readers open their own (HistoryReader). Failures are
// values: an operation that fails returns false and says why in *error; nothing throws, and
// nothing is ever deleted but by the retention the caller asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qp {

// One finished check as the history keeps it. Times are Unix milliseconds; two checks of one
// site never share a time (a later one that would is moved on by a millisecond).
struct StoredCheck {
  std::string address;
  int64_t time = 0;
  bool ok = true;
  int32_t status = 0;
  std::string reason;  // "ok", "dns", …, "tls:expired"; stored as NULL for "ok"
  int32_t ms = -1;     // the deciding request's total; -1 when unknown
  int32_t attempts = 0;
};

// How long what is kept: raw checks, then their hourly summaries.
struct HistoryRetention {
  int64_t rawSeconds = int64_t{7} * 86400;
  int64_t summarySeconds = int64_t{400} * 86400;
};

// The schema this build writes. Version 1: sites, checks, incidents; version 2 adds the hourly
// summaries and the marks of what has been summarised; version 3 the daily summaries.
inline constexpr int kHistorySchemaVersion = 3;

// The value at `fraction` of `values` (value, weight) by weight; -1 when empty. Sorts them.
int64_t WeightedPercentile(std::vector<std::pair<int64_t, int64_t>>* values, double fraction);

// A prepared statement, finalised with its owner.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Valid() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  // Binds parameters 1, 2, … in order; text is copied, so a temporary may be bound.
  Statement& Bind(int64_t value);
  Statement& Bind(const std::string& text);
  Statement& BindNull();
  // sqlite3_step: SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Resets for the next use and clears the bindings.
  void Reset();
  int64_t Int(int column) const;
  std::string Text(int column) const;
  bool IsNull(int column) const;

 private:
  sqlite3_stmt* statement_ = nullptr;
  int next_ = 1;
};

class HistoryStore {
 public:
  // Opens or creates the file at `path` and brings its schema up to this build's version.
  // Null, with the reason in *error, when the file cannot hold the history (not a database,
  // corrupt, locked, read-only, made by a newer version).
  static std::unique_ptr<HistoryStore> Open(const std::string& path, std::string* error);
  // For tests of the migrations: opens without migrating past `version`.
  static std::unique_ptr<HistoryStore> OpenAtVersion(const std::string& path, int version,
                                                     std::string* error);
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  int SchemaVersion();
  sqlite3* Handle() const { return db_; }

  // Copies the write-ahead log back into the file once it holds 20,000 pages (80 MB). SQLite
  // would otherwise do it inside whichever commit crosses the mark, an upkeep step's too; here
  // it is a step of its own. *ran tells whether it did.
  bool CheckpointIfDue(bool* ran, std::string* error);

  // Writes `batch` in one transaction: the checks, each site's state and its incidents. On
  // failure nothing of the batch stays.
  bool Write(const std::vector<StoredCheck>& batch, std::string* error);

  // One step of upkeep at time `now`: summarises the hours that have ended, then deletes raw
  // checks and summaries older than `retention` keeps, in one transaction of at most about
  // `budgetMs`. *more tells whether work is left for another step. `now` is Unix milliseconds.
  bool Upkeep(int64_t now, const HistoryRetention& retention, int budgetMs, bool* more,
              std::string* error);

 private:
  explicit HistoryStore(sqlite3* db) : db_(db) {}
  bool Migrate(int target, std::string* error);
  bool Prepare(std::string* error);
  bool LoadSites(std::string* error);
  // The id of the site at `address`, made when new.
  bool SiteId(const std::string& address, int64_t* id, std::string* error);
  bool WriteOne(const StoredCheck& check, std::string* error);
  // Writes the failures counted in memory into the open incidents' rows.
  bool FlushIncidentCounts(std::string* error);
  bool Summarise(int64_t now, int64_t deadlineUs, bool* more, std::string* error);
  bool SummariseDays(int64_t deadlineUs, bool* more, std::string* error);
  bool Prune(int64_t now, const HistoryRetention& retention, int64_t deadlineUs, bool* more,
             std::string* error);
  bool Fail(const char* what, std::string* error);

  sqlite3* db_ = nullptr;
  struct Site {
    int64_t id = 0;
    int state = -1;  // 0 normal, 1 abnormal, -1 never checked
    int64_t openIncident = 0;  // 0 when none
    int64_t unwrittenFailures = 0;  // failures of the open incident not yet in its row
    int64_t lastTime = 0;
    int64_t since = 0;
    std::string lastReason;
  };
  std::unordered_map<std::string, Site> sites_;
  // Upkeep's place: the hour being summarised and the next site of it; the raw cut-off and
  // the summary cut-off reached by the last sweep, and the site that sweep goes on from.
  int64_t summaryHour_ = -1;
  int64_t summarySite_ = 0;
  int64_t summaryDay_ = -1, daySite_ = 0;  // the day being summarised and its next site
  int64_t prunedRaw_ = 0, prunedSummary_ = 0, pruneSite_ = 0;
  int64_t pruneRawTarget_ = 0, pruneSummaryTarget_ = 0;
  int64_t countsWrittenUs_ = 0;
  int walPages_ = 0;
  int stepSites_ = 0;  // sites gone through in the current upkeep step  // pages in the write-ahead log, as SQLite's hook tells
  Statement insertSite_, insertCheck_, updateSite_, openIncident_, countIncident_, closeIncident_;
};

}  // namespace qp
