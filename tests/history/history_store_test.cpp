// The history file: what a batch writes (checks, site state, incidents), the schema's
// migrations, the files it refuses, the hourly summaries and the retention, and the readers
// over all of it. Every test works on a real SQLite file in a temporary folder.
#include "history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "test_support.h"

namespace qp {
namespace {

constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;
// A fixed "now" on an hour boundary, so hour arithmetic in the tests is plain.
constexpr int64_t kNow = int64_t{1765584000} * 1000;  // 2025-12-13 00:00 UTC

StoredCheck Check(const std::string& address, int64_t time, bool ok, int32_t ms = 100,
                  const std::string& reason = "") {
  StoredCheck c;
  c.address = address;
  c.time = time;
  c.ok = ok;
  c.status = ok ? 200 : 0;
  c.reason = ok ? "" : (reason.empty() ? "dns" : reason);
  c.ms = ms;
  c.attempts = ok ? 1 : 4;
  return c;
}

int64_t Count(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  Statement s(db, sql.c_str());
  const int64_t n = s.Valid() && s.Step() == SQLITE_ROW ? s.Int(0) : -1;
  s = {};
  sqlite3_close(db);
  return n;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<HistoryStore> OpenStore() {
    std::string error;
    auto store = HistoryStore::Open(path_, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  std::unique_ptr<HistoryReader> OpenReader() {
    std::string error;
    auto reader = HistoryReader::Open(path_, &error);
    EXPECT_TRUE(reader) << error;
    return reader;
  }
  void Write(HistoryStore& store, const std::vector<StoredCheck>& batch) {
    std::string error;
    ASSERT_TRUE(store.Write(batch, &error)) << error;
  }

  test::TempFolder dir_;
  std::string path_ = dir_.path() + "/history.db";
};

TEST_F(HistoryStoreTest, IncidentsOpenAtTheFirstFailureAndCloseAtTheNextSuccess) {
  auto store = OpenStore();
  const int64_t t = kNow - 10 * 60000;
  Write(*store, {Check("a", t, true), Check("a", t + 60000, false, 5, "refused"),
                 Check("b", t + 60000, true)});
  Write(*store, {Check("a", t + 120000, false, 5, "timeout"), Check("a", t + 180000, true),
                 Check("a", t + 240000, false, 7, "tls:expired")});

  auto reader = OpenReader();
  std::vector<Incident> incidents;
  std::string error;
  ASSERT_TRUE(reader->Incidents({"a"}, 0, kNow, &incidents, &error)) << error;
  ASSERT_EQ(incidents.size(), 2u);
  // Newest first; the open one has no end yet.
  EXPECT_EQ(incidents[0].start, t + 240000);
  EXPECT_EQ(incidents[0].end, 0);
  EXPECT_EQ(incidents[0].firstReason, "tls:expired");
  EXPECT_EQ(incidents[1].start, t + 60000);
  EXPECT_EQ(incidents[1].end, t + 180000);
  EXPECT_EQ(incidents[1].firstReason, "refused");
  EXPECT_EQ(incidents[1].failed, 2);

  std::vector<SiteSummary> sites;
  ASSERT_TRUE(reader->Summaries(t, kNow, {}, &sites, &error)) << error;
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].address, "a");
  EXPECT_EQ(sites[0].checks, 5);
  EXPECT_EQ(sites[0].failures, 3);
  EXPECT_DOUBLE_EQ(sites[0].UptimePercent(), 40.0);
  EXPECT_EQ(sites[0].incidents, 2);
  EXPECT_EQ(sites[0].state, 1);
  EXPECT_EQ(sites[0].since, t + 240000);
  EXPECT_EQ(sites[0].lastReason, "tls:expired");
  EXPECT_EQ(sites[1].state, 0);
  EXPECT_EQ(sites[1].since, t + 60000);
  EXPECT_DOUBLE_EQ(sites[1].UptimePercent(), 100.0);

  // What the program remembers of open incidents survives a reopening.
  store.reset();
  store = OpenStore();
  Write(*store, {Check("a", t + 300000, true)});
  ASSERT_TRUE(reader->Incidents({"a"}, 0, kNow, &incidents, &error)) << error;
  EXPECT_EQ(incidents[0].end, t + 300000);
  EXPECT_EQ(Count(path_, "SELECT count(*) FROM incidents"), 2);
}

TEST_F(HistoryStoreTest, ChecksOfOneSiteInTheSameMillisecondAreAllKept) {
  auto store = OpenStore();
  Write(*store, {Check("dup", kNow, true), Check("dup", kNow, false), Check("dup", kNow - 5, true)});
  auto reader = OpenReader();
  std::vector<CheckPoint> recent;
  std::string error;
  ASSERT_TRUE(reader->RecentChecks("dup", 10, &recent, &error)) << error;
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].time, kNow + 2);  // newest first, moved on to stay apart
  EXPECT_EQ(recent[1].time, kNow + 1);
  EXPECT_EQ(recent[2].time, kNow);
}

TEST_F(HistoryStoreTest, AFileFromTheFirstSchemaIsBroughtUpToDateWithItsRows) {
  std::string error;
  {
    auto first = HistoryStore::OpenAtVersion(path_, 1, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->SchemaVersion(), 1);
    ASSERT_EQ(sqlite3_exec(first->Handle(),
                           "INSERT INTO sites(id,address,state,since,last_time) VALUES(1,'old',1,5,5);"
                           "INSERT INTO checks VALUES(1,5,0,0,'dns',NULL,4);"
                           "INSERT INTO incidents(site,start,first_reason,failed) VALUES(1,5,'dns',1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  auto store = OpenStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->SchemaVersion(), kHistorySchemaVersion);
  EXPECT_EQ(Count(path_, "SELECT count(*) FROM checks"), 1);
  EXPECT_EQ(Count(path_, "SELECT count(*) FROM hourly"), 0);
  // The open incident of the old file is closed by the next success.
  Write(*store, {Check("old", 10, true)});
  EXPECT_EQ(Count(path_, "SELECT end FROM incidents"), 10);
}

TEST_F(HistoryStoreTest, FilesThatCannotHoldTheHistoryAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a database", std::string(8192, 'x')},
      {"a truncated header", std::string("SQLite format 3\0", 16) + std::string(100, '\xFF')},
  };
  for (const Case& c : cases) {
    { std::ofstream(path_, std::ios::binary) << c.bytes; }
    std::string error;
    EXPECT_FALSE(HistoryStore::Open(path_, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    std::ifstream in(path_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << c.what;
  }
  std::remove(path_.c_str());
  {
    auto store = OpenStore();
    sqlite3_exec(store->Handle(), "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  }
  std::string error;
  EXPECT_FALSE(HistoryStore::Open(path_, &error));
  EXPECT_NE(error.find("newer version"), std::string::npos) << error;
}

TEST_F(HistoryStoreTest, EndedHoursAreSummarisedAndOldRowsGoByRetention) {
  auto store = OpenStore();
  // Ten days of one site, a check every ten minutes; every sixth one failed, and the times
  // rise through each hour from 10 to 60 ms.
  std::vector<StoredCheck> batch;
  for (int64_t t = kNow - 10 * kDay; t < kNow - kHour; t += 10 * 60000) {
    const int n = static_cast<int>((t / 60000 / 10) % 6);
    batch.push_back(Check("s", t, n != 5, 10 * (n + 1)));
  }
  Write(*store, batch);
  auto reader = OpenReader();
  std::vector<SiteSummary> before;
  std::string error;
  ASSERT_TRUE(reader->Summaries(kNow - 3 * kDay, kNow, {}, &before, &error)) << error;

  HistoryRetention retention;
  retention.rawSeconds = 2 * 86400;
  retention.summarySeconds = 8 * 86400;
  bool more = true;
  for (int steps = 0; more && steps < 10000; ++steps) {
    ASSERT_TRUE(store->Upkeep(kNow, retention, 50, &more, &error)) << error;
  }
  EXPECT_FALSE(more);

  // Every hour between the summary cut-off and the last ended hour is summarised...
  EXPECT_EQ(Count(path_, "SELECT count(*) FROM hourly"), 8 * 24 - 1);
  EXPECT_EQ(Count(path_, "SELECT count FROM hourly WHERE hour=" + std::to_string((kNow - 5 * kHour) / kHour)), 6);
  EXPECT_EQ(Count(path_, "SELECT failures FROM hourly WHERE hour=" + std::to_string((kNow - 5 * kHour) / kHour)), 1);
  EXPECT_EQ(Count(path_, "SELECT p50 FROM hourly WHERE hour=" + std::to_string((kNow - 5 * kHour) / kHour)), 30);
  EXPECT_EQ(Count(path_, "SELECT p95 FROM hourly WHERE hour=" + std::to_string((kNow - 5 * kHour) / kHour)), 60);
  // ...and so is every day whose hours all are, from eight days back to the day before yesterday;
  EXPECT_EQ(Count(path_, "SELECT count(*) FROM daily"), 7);
  EXPECT_EQ(Count(path_, "SELECT count FROM daily WHERE day=" + std::to_string(kNow / kDay - 3)), 144);
  // raw checks older than two days are gone, and no summary older than eight days is left.
  EXPECT_EQ(Count(path_, "SELECT min(time) FROM checks"), kNow - 2 * kDay);
  EXPECT_EQ(Count(path_, "SELECT min(hour) FROM hourly"), (kNow - 8 * kDay) / kHour);

  // The figures over three days read the same from the summaries (two whole days and 23 hours)
  // as they did from the checks.
  std::vector<SiteSummary> after;
  ASSERT_TRUE(reader->Summaries(kNow - 3 * kDay, kNow, {}, &after, &error)) << error;
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].checks, before[0].checks);
  EXPECT_EQ(after[0].failures, before[0].failures);
  EXPECT_NEAR(after[0].UptimePercent(), 100.0 * 5 / 6, 0.01);
  EXPECT_EQ(after[0].p50, before[0].p50);
  EXPECT_EQ(after[0].p95, 60);

  // The response times of a range longer than the raw checks take the hourly medians.
  std::vector<CheckPoint> points;
  ASSERT_TRUE(reader->ResponseTimes("s", kNow - 5 * kDay, &points, &error)) << error;
  EXPECT_EQ(points.front().ms, 30);
  EXPECT_LT(points.front().time, kNow - 2 * kDay);
}

TEST_F(HistoryStoreTest, ExportsCsvWithAByteOrderMarkAndJsonLines) {
  auto store = OpenStore();
  Write(*store, {Check("http://例子.test/a,b", kNow - 2000, true, 12),
                 Check("http://例子.test/a,b", kNow - 1000, false, 30, "status")});
  auto reader = OpenReader();
  std::string error;
  const std::string csvPath = dir_.path() + "/out.csv";
  std::FILE* out = std::fopen(csvPath.c_str(), "wb");
  ASSERT_TRUE(reader->Export(ExportKind::kChecks, ExportFormat::kCsv, {}, 0, kNow, out, &error));
  std::fclose(out);
  std::ifstream in(csvPath, std::ios::binary);
  std::string csv((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.find("address,time,state,status,reason,ms,attempts\r\n"), std::string::npos);
  EXPECT_NE(csv.find("\"http://例子.test/a,b\","), std::string::npos);
  EXPECT_NE(csv.find(",1,0,status,30,4\r\n"), std::string::npos);

  const std::string jsonPath = dir_.path() + "/out.jsonl";
  out = std::fopen(jsonPath.c_str(), "wb");
  ASSERT_TRUE(reader->Export(ExportKind::kIncidents, ExportFormat::kJsonl, {"http://例子.test/a,b"},
                             0, kNow, out, &error));
  std::fclose(out);
  std::ifstream json(jsonPath, std::ios::binary);
  std::string lines((std::istreambuf_iterator<char>(json)), {});
  EXPECT_EQ(lines, "{\"address\":\"http://例子.test/a,b\",\"start\":" + std::to_string(kNow - 1000) +
                       ",\"end\":null,\"first_reason\":\"status\",\"checks_failed\":1}\n");
}

}  // namespace
}  // namespace qp
