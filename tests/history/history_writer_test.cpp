// The writer thread: checks from many threads all land, and a file that cannot serve is named
// once and never holds anyone up.
#include "history/history_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <mutex>
#include <thread>
#include <vector>

#include "history_test_support.h"
#include "test_support.h"

namespace qp {
namespace {

using test::Numbered;

// Opens the database read-only and returns the first column of the first row of `sql`, or -1 when
// the statement is not valid or yields no row.
int64_t CountRows(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  Statement s(db, sql);
  const int64_t n = s.Valid() && s.Step() == SQLITE_ROW ? s.Int(0) : -1;
  // The statement is emptied before sqlite3_close, so it does not outlive the connection it was
  // built on.
  s = {};
  sqlite3_close(db);
  return n;
}

TEST(HistoryWriterTest, ChecksFromManyThreadsAllLand) {
  test::TempFolder dir;
  const std::string path = dir.path() + "/h.db";
  std::atomic<int> problems{0};
  {
    HistoryWriterOptions options;
    // With a limit of 97, the 10000 checks make 103 full batches and a last one of 9, so the
    // partial batch at the end must also be written.
    options.batchLimit = 97;  // many batches
    HistoryWriter writer(path, options, [&](const std::string&) { ++problems; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&writer, t] {
        // Numbered offsets each writer's times by 100000000 ms, and n stays below 2500, so times
        // from different threads never coincide; addresses cycle over 50 sites.
        for (int n = 0; n < 2500; ++n) writer.Add(Numbered(t, n, 50));
      });
    }
    for (auto& thread : threads) thread.join();
    writer.Flush();
    EXPECT_EQ(writer.Written(), 10000u);
    EXPECT_EQ(writer.Dropped(), 0u);
    EXPECT_TRUE(writer.Working());
  }
  // Checked after the writer's scope has closed, so its destructor has run before the file is read
  // through a second, read-only connection.
  EXPECT_EQ(problems, 0);
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM checks"), 10000);
  // 10000 checks name only 50 addresses (n % 50), and each address must be stored once.
  EXPECT_EQ(CountRows(path, "SELECT count(*) FROM sites"), 50);
}

TEST(HistoryWriterTest, AFileThatCannotServeIsNamedOnceAndHoldsNobodyUp) {
  test::TempFolder dir;
  const std::string corrupt = dir.path() + "/corrupt.db";
  { std::ofstream(corrupt, std::ios::binary) << std::string(4096, 'x'); }
  const std::string readOnlyDir = dir.path() + "/ro";
  ::mkdir(readOnlyDir.c_str(), 0555);
  // Run as root, mode 0555 does not stop writing, so the read-only folder case is left out rather
  // than expected to fail.
  const bool rootIgnoresModes = ::access(readOnlyDir.c_str(), W_OK) == 0;
  // Two ways a file cannot serve are always tried: 4096 'x' bytes that are no database, and a path
  // whose folders do not exist.
  std::vector<std::string> paths = {corrupt, dir.path() + "/missing/folder/h.db"};
  if (!rootIgnoresModes) paths.push_back(readOnlyDir + "/h.db");
  for (const std::string& path : paths) {
    std::vector<std::string> told;
    std::mutex toldMutex;
    HistoryWriter writer(path, {}, [&](const std::string& problem) {
      std::lock_guard lock(toldMutex);
      told.push_back(problem);
    });
    // However many checks arrive for a file that cannot serve, the test expects a single report.
    for (int n = 0; n < 20000; ++n) writer.Add(Numbered(0, n, 50));
    writer.Flush();
    EXPECT_FALSE(writer.Working()) << path;
    std::lock_guard lock(toldMutex);
    // ASSERT rather than EXPECT, because told[0] is read next and must exist.
    ASSERT_EQ(told.size(), 1u) << path;
    EXPECT_NE(told[0].find(path), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("without history"), std::string::npos) << told[0];
  }
  // The corrupt file is left as it was: nothing is ever deleted but by retention.
  std::ifstream in(corrupt, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(4096, 'x'));
}

TEST(HistoryWriterTest, AFileLockedByAnotherProgramIsNamedOnce) {
  test::TempFolder dir;
  const std::string path = dir.path() + "/h.db";
  { HistoryWriter make(path, {}, {}); }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // The exclusive transaction on this second connection holds the file for the whole life of the
  // writer below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> told;
  std::mutex toldMutex;
  {
    HistoryWriter writer(path, {}, [&](const std::string& problem) {
      std::lock_guard lock(toldMutex);
      told.push_back(problem);
    });
    for (int n = 0; n < 100; ++n) writer.Add(Numbered(0, n, 50));
    writer.Flush();
    EXPECT_FALSE(writer.Working());
  }
  // The lock is released only after the writer is destroyed, so every write it attempted met the
  // locked file.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("locked"), std::string::npos) << told[0];
}

}  // namespace
}  // namespace qp
