// A writer killed at any moment (SIGKILL) while it writes heavily leaves a file that opens,
// passes SQLite's integrity check and holds every check that was committed before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "history/history_writer.h"
#include "history_test_support.h"
#include "test_support.h"

namespace qp {
namespace {

using test::Numbered;

// Runs in the child: writes batches until killed, publishing the count committed so far.
[[noreturn]] void WriteUntilKilled(const std::string& path, int session,
                                   std::atomic<int64_t>* committed) {
  HistoryWriterOptions options;
  options.batchLimit = 400;
  HistoryWriter writer(path, options, [](const std::string&) { ::_exit(3); });
  for (int round = 0;; ++round) {
    for (int n = 0; n < 400; ++n) writer.Add(Numbered(session, round * 400 + n, 500));
    writer.Flush();
    committed->store(static_cast<int64_t>(writer.Written()) + committed[1].load());
  }
}

TEST(HistoryWriterTest, KilledWhileWritingTheFileOpensWithEveryCommittedCheck) {
  test::TempFolder dir;
  const std::string path = dir.path() + "/h.db";
  // [0]: checks committed in all sessions so far, as the child last saw; [1]: before its session.
  auto* shared = static_cast<std::atomic<int64_t>*>(mmap(nullptr, 2 * sizeof(std::atomic<int64_t>),
                                                         PROT_READ | PROT_WRITE,
                                                         MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  new (&shared[0]) std::atomic<int64_t>(0);
  new (&shared[1]) std::atomic<int64_t>(0);
  std::mt19937 random(12345);
  for (int kill = 0; kill < 50; ++kill) {
    shared[1].store(shared[0].load());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteUntilKilled(path, kill, shared);
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + random() % 120));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own at kill " << kill;

    std::string error;
    auto store = HistoryStore::Open(path, &error);
    ASSERT_TRUE(store) << "kill " << kill << ": " << error;
    Statement integrity(store->Handle(), "PRAGMA integrity_check");
    ASSERT_EQ(integrity.Step(), SQLITE_ROW);
    EXPECT_EQ(integrity.Text(0), "ok") << "kill " << kill;
    Statement count(store->Handle(), "SELECT count(*) FROM checks");
    ASSERT_EQ(count.Step(), SQLITE_ROW);
    EXPECT_GE(count.Int(0), shared[0].load()) << "a committed check was lost at kill " << kill;
    // What is in the file is what the next session counts on.
    shared[0].store(count.Int(0));
  }
  munmap(shared, 2 * sizeof(std::atomic<int64_t>));
}

}  // namespace
}  // namespace qp
