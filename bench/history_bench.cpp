// The history file under a simulated load, on the real store and writer code paths.
//
//   history_bench size SITES DAYS INTERVAL_S FILE
//       writes DAYS of SITES checked every INTERVAL_S seconds (one in 50 checks failed, response
//       times 50-350 ms), in the order and batches the writer uses, with the upkeep running at
//       every simulated minute as the writer's idle tick would; prints the write rate, the rows
//       kept, the bytes per stored check (SQLite's dbstat) and the file's size.
//   history_bench report SITES DAYS FILE
//       a file as it stands after DAYS of SITES checked every 100 s: hourly and daily summaries
//       for the ended hours and days, raw checks from the start of the last ended hour on (what
//       the writer's upkeep leaves unsummarised: it summarises an hour two minutes after it
//       ends), sites and an incident for one site in twenty; then times the report's read (as
//       --report does it).
//       The raw checks of ended hours are left out: the report never reads them.
// The file of `size 1000 30 60 FILE` serves the detail pane's benchmark (bench/detail_pane_bench).
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "history/history_store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kMinute = 60000, kHour = 60 * kMinute, kDay = 24 * kHour;

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Address(int site) { return "https://www.site" + std::to_string(site) + ".example.cn/"; }

qp::StoredCheck Make(int site, int64_t time, uint64_t n) {
  qp::StoredCheck c;
  c.address = Address(site);
  c.time = time;
  c.ok = n % 50 != 0;
  c.status = c.ok ? 200 : 0;
  c.reason = c.ok ? "" : "timeout";
  c.ms = static_cast<int32_t>(50 + (n * 2654435761u) % 300);
  c.attempts = c.ok ? 1 : 4;
  return c;
}

long long FileBytes(const std::string& path) {
  long long total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    if (stat((path + suffix).c_str(), &info) == 0) total += info.st_size;
  }
  return total;
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error);
    std::exit(1);
  }
}

int Size(int sites, int days, int intervalS, const std::string& path) {
  std::remove(path.c_str());
  std::string error;
  auto store = qp::HistoryStore::Open(path, &error);
  if (!store) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const int64_t end = WallMs() / kHour * kHour;
  const int64_t start = end - days * kDay;
  const int64_t step = int64_t{intervalS} * 1000;
  std::vector<qp::StoredCheck> batch;
  uint64_t n = 0, written = 0;
  double upkeepS = 0, upkeepMaxMs = 0, checkpointMaxMs = 0;
  std::vector<double> steps;  // ms of each upkeep step that did work
  int checkpoints = 0;
  const auto began = Clock::now();
  int64_t nextUpkeep = start + kMinute;
  // The sites' checks spread over the interval, as a run spreads them.
  for (int64_t round = start; round < end; round += step) {
    for (int s = 0; s < sites; ++s) {
      batch.push_back(Make(s, round + step * s / sites, n++));
      if (batch.size() == 5000) {
        if (!store->Write(batch, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        written += batch.size();
        const int64_t now = batch.back().time;
        batch.clear();
        const auto c0 = Clock::now();
        bool ran = false;
        if (!store->CheckpointIfDue(&ran, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        if (ran) ++checkpoints, checkpointMaxMs = std::max(checkpointMaxMs, Seconds(c0) * 1000);
        while (now >= nextUpkeep) {
          bool more = true;
          while (more) {
            const auto t0 = Clock::now();
            if (!store->Upkeep(nextUpkeep, {}, 50, &more, &error)) {
              return std::fprintf(stderr, "%s\n", error.c_str()), 1;
            }
            const double ms = Seconds(t0) * 1000;
            if (ms > 0.5) steps.push_back(ms);
            upkeepS += ms / 1000;
            if (ms > upkeepMaxMs) upkeepMaxMs = ms;
          }
          nextUpkeep += kMinute;
        }
      }
    }
  }
  if (!store->Write(batch, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  written += batch.size();
  const double seconds = Seconds(began);
  Exec(store->Handle(), "PRAGMA wal_checkpoint(TRUNCATE)");
  long long rawRows = 0, hourlyRows = 0, checksBytes = 0, hourlyBytes = 0, allBytes = 0;
  {
    qp::Statement rows(store->Handle(), "SELECT (SELECT count(*) FROM checks), (SELECT count(*) FROM hourly)");
    if (rows.Step() == SQLITE_ROW) rawRows = rows.Int(0), hourlyRows = rows.Int(1);
    qp::Statement pages(store->Handle(), "SELECT name, sum(pgsize) FROM dbstat GROUP BY name");
    while (pages.Step() == SQLITE_ROW) {
      const std::string name = pages.Text(0);
      if (name == "checks") checksBytes = pages.Int(1);
      if (name == "hourly") hourlyBytes = pages.Int(1);
      allBytes += pages.Int(1);
    }
  }
  std::printf("sites %d, days %d, every %d s: %llu checks written in %.1f s (%.0f checks/s; "
              "upkeep %.1f s in all, longest step %.1f ms; %d checkpoints, longest %.1f ms)\n",
              sites, days, intervalS, static_cast<unsigned long long>(written), seconds,
              static_cast<double>(written) / seconds, upkeepS, upkeepMaxMs, checkpoints,
              checkpointMaxMs);
  std::sort(steps.begin(), steps.end());
  if (!steps.empty()) {
    std::printf("upkeep steps that did work: %zu, median %.1f ms, 99th percentile %.1f ms, "
                "over 50 ms: %zu\n",
                steps.size(), steps[steps.size() / 2], steps[steps.size() * 99 / 100],
                static_cast<size_t>(steps.end() -
                                    std::upper_bound(steps.begin(), steps.end(), 50.0)));
  }
  std::printf("kept: %lld raw checks (%.1f bytes each), %lld hourly summaries (%.1f bytes each)\n",
              rawRows, rawRows ? static_cast<double>(checksBytes) / rawRows : 0.0, hourlyRows,
              hourlyRows ? static_cast<double>(hourlyBytes) / hourlyRows : 0.0);
  std::printf("file: %.1f MiB (tables and indexes %.1f MiB)\n", FileBytes(path) / 1048576.0,
              allBytes / 1048576.0);
  return 0;
}

int Report(int sites, int days, const std::string& path) {
  std::remove(path.c_str());
  std::string error;
  auto store = qp::HistoryStore::Open(path, &error);
  if (!store) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  sqlite3* db = store->Handle();
  const int64_t now = WallMs();
  const int64_t currentHour = now / kHour;
  const int64_t firstHour = currentHour - days * 24;
  const auto began = Clock::now();
  Exec(db, "BEGIN");
  {
    qp::Statement site(db, "INSERT INTO sites(id,address,state,since,last_time,last_reason) VALUES(?,?,?,?,?,?)");
    qp::Statement hour(db, "INSERT INTO hourly VALUES(?,?,?,?,?,?)");
    qp::Statement incident(db, "INSERT INTO incidents(site,start,end,first_reason,failed) VALUES(?,?,?,?,?)");
    qp::Statement day(db, "INSERT INTO daily VALUES(?,?,?,?,?,?)");
    for (int s = 1; s <= sites; ++s) {
      const bool down = s % 20 == 0;
      site.Reset();
      site.Bind(int64_t{s}).Bind(Address(s)).Bind(int64_t{down ? 1 : 0}).Bind(now - 3 * kHour).Bind(now);
      if (down) site.Bind(std::string("refused")); else site.BindNull();
      if (site.Step() != SQLITE_DONE) return std::fprintf(stderr, "site %d\n", s), 1;
      for (int64_t h = firstHour; h < currentHour - 1; ++h) {
        hour.Reset();
        hour.Bind(int64_t{s}).Bind(h).Bind(int64_t{36}).Bind(int64_t{(h + s) % 50 == 0 ? 1 : 0});
        hour.Bind(int64_t{120 + s % 50}).Bind(int64_t{300 + s % 90}).Step();
      }
      for (int64_t d = (firstHour + 23) / 24; d < (currentHour - 1) / 24; ++d) {
        day.Reset();
        day.Bind(int64_t{s}).Bind(d).Bind(int64_t{864}).Bind(int64_t{(d + s) % 7 == 0 ? 1 : 0});
        day.Bind(int64_t{120 + s % 50}).Bind(int64_t{300 + s % 90}).Step();
      }
      if (down) {
        incident.Reset();
        incident.Bind(int64_t{s}).Bind(now - 3 * kHour).BindNull().Bind(std::string("refused")).Bind(int64_t{108}).Step();
      }
    }
  }
  Exec(db, "COMMIT");
  // Opened again, so the store knows the sites just written behind its back.
  store.reset();
  store = qp::HistoryStore::Open(path, &error);
  if (!store) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  db = store->Handle();
  // The hours not yet summarised as raw checks, every 100 s.
  std::vector<qp::StoredCheck> batch;
  uint64_t n = 0;
  for (int64_t t = (currentHour - 1) * kHour; t < now; t += 100000) {
    for (int s = 1; s <= sites; ++s) {
      batch.push_back(Make(s, t + s % 100000, n++));
      if (batch.size() == 5000) {
        if (!store->Write(batch, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        batch.clear();
      }
    }
  }
  if (!store->Write(batch, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  {
    qp::Statement mark(db, "INSERT OR REPLACE INTO marks VALUES('summarised_until', ?)");
    mark.Bind(currentHour - 1).Step();
    qp::Statement days(db, "INSERT OR REPLACE INTO marks VALUES('days_until', ?)");
    days.Bind((currentHour - 1) / 24).Step();
  }
  Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  store.reset();
  std::printf("made %s: %d sites, %d days (%.0f s), %.0f MiB\n", path.c_str(), sites, days,
              Seconds(began), FileBytes(path) / 1048576.0);
  auto reader = qp::HistoryReader::Open(path, &error);
  if (!reader) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  for (int run = 0; run < 3; ++run) {
    std::vector<qp::SiteSummary> summaries;
    const auto t0 = Clock::now();
    if (!reader->Summaries(now - days * kDay, now, {}, &summaries, &error)) {
      return std::fprintf(stderr, "%s\n", error.c_str()), 1;
    }
    std::printf("report over %d days: %zu sites in %.2f s\n", days, summaries.size(), Seconds(t0));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "size" && argc == 6) {
    return Size(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  if (mode == "report" && argc == 5) return Report(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: history_bench size SITES DAYS INTERVAL_S FILE | report SITES DAYS FILE\n");
  return 2;
}
