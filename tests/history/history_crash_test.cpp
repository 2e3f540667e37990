// A writer killed at any moment (SIGKILL) while it writes heavily leaves a file that opens,
// passes SQLite's integrity check and holds every check that was committed before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

// In a private mount namespace (root only): a file system that fills up and one mounted
// read-only. Each writer names its problem once; the child reports what it saw in its exit code.
TEST(HistoryWriterTest, AFullOrReadOnlyFileSystemIsNamedOnce) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(77);
    }
    char base[] = "/tmp/qp-history-fs-XXXXXX";
    if (mkdtemp(base) == nullptr) _exit(3);
    const std::string full = std::string(base) + "/full", readOnly = std::string(base) + "/ro";
    mkdir(full.c_str(), 0755);
    mkdir(readOnly.c_str(), 0755);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0 ||
        mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=256k") != 0) {
      _exit(77);
    }
    int code = 0;
    int bit = 1;
    for (const std::string& folder : {full, readOnly}) {
      std::atomic<int> told{0};
      bool namesFile = true;
      {
        HistoryWriter writer(folder + "/h.db", {}, [&](const std::string& problem) {
          ++told;
          namesFile = problem.find(folder) != std::string::npos;
        });
        // Far more than 256 KiB of checks, in many batches.
        for (int round = 0; round < 40 && writer.Working(); ++round) {
          for (int n = 0; n < 2000; ++n) writer.Add(Numbered(round, round * 2000 + n, 500));
          writer.Flush();
        }
        if (writer.Working() || told != 1 || !namesFile) code |= bit;
      }
      bit <<= 1;
    }
    umount(full.c_str());
    umount(readOnly.c_str());
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the full file system was not named once";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the read-only file system was not named once";
}

}  // namespace
}  // namespace qp
