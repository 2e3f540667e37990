// A writer killed at random moments (SIGKILL) never leaves a settings file that reads back a value
// nobody wrote: after each kill the file opens and every key holds a value that was written to it,
// and never an older one than it held after the previous kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings_store.h"
#include "settings_test_support.h"

namespace qp {
namespace {

constexpr int kKeys = 12;
constexpr int kKills = 400;

std::string KeyName(int key) { return "key" + std::to_string(key); }

// A value that names its own origin, so any other bytes (a torn or mixed value) are caught. Lengths
// vary from 0 to a few hundred bytes of filler, GBK characters included.
std::string MakeValue(int session, int serial, int key) {
  std::string value =
      std::to_string(session) + "#" + std::to_string(serial) + "#" + std::to_string(key) + "#";
  uint32_t seed = static_cast<uint32_t>(session * 7919 + serial * 104729 + key);
  size_t length = (seed * 2654435761u) % 400;
  static const std::string kFill = test::T("数据abcXYZ0123");
  for (size_t i = 0; i < length; ++i) value += kFill[(seed + i) % kFill.size()];
  return value;
}

struct Origin {
  int session = -1;
  int serial = -1;
};

bool ParseOrigin(const std::string& value, int key, Origin* origin) {
  int session = 0, serial = 0, storedKey = 0, used = 0;
  if (std::sscanf(value.c_str(), "%d#%d#%d#%n", &session, &serial, &storedKey, &used) != 3 ||
      used == 0 || storedKey != key) {
    return false;
  }
  if (MakeValue(session, serial, key) != value) return false;
  origin->session = session;
  origin->serial = serial;
  return true;
}

// Runs in the child: writes until killed, counting finished writes in shared memory.
[[noreturn]] void WriteForever(const std::string& path, int session, std::atomic<int64_t>* writes) {
  SettingsStore store;
  if (!store.OpenStore(path)) ::_exit(3);
  std::mt19937 random(static_cast<uint32_t>(session));
  for (int serial = 0;; ++serial) {
    int key = static_cast<int>(random() % kKeys);
    // A second section now and then, so changes also move a following section.
    const char* section = serial % 5 == 0 ? "other" : "main";
    if (store.WriteValue(section, KeyName(key), MakeValue(session, serial, key)) != 0) {
      ::_exit(4);
    }
    writes->fetch_add(1);
  }
}

TEST(SettingsCrashTest, KilledWriterLeavesOnlyWrittenValues) {
  // A killed process loses nothing that reached the page cache, so the syncs that guard against
  // power loss add only time here: memory-backed storage keeps the run short.
  test::TempFolder folder("/dev/shm");
  const std::string path = folder.File("crash.ini");
  auto* writes = static_cast<std::atomic<int64_t>*>(::mmap(nullptr, sizeof(std::atomic<int64_t>),
                                                           PROT_READ | PROT_WRITE,
                                                           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(writes, MAP_FAILED);
  new (writes) std::atomic<int64_t>(0);

  std::mt19937 random(20160831);
  std::vector<Origin> last[2] = {std::vector<Origin>(kKeys), std::vector<Origin>(kKeys)};
  const char* sections[2] = {"main", "other"};
  int64_t killedWithJournal = 0;
  auto started = std::chrono::steady_clock::now();

  for (int session = 0; session < kKills; ++session) {
    int64_t before = writes->load();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) WriteForever(path, session, writes);

    // Let a random number of writes finish, then kill at a random moment within the next one.
    int64_t target = before + static_cast<int64_t>(random() % 40);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (writes->load() < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    std::error_code ignored;
    if (std::filesystem::file_size(path + ".journal", ignored) > 0) ++killedWithJournal;

    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(path));
    int entries = 0;
    for (int s = 0; s < 2; ++s) {
      for (int key = 0; key < kKeys; ++key) {
        const std::string value = store.ReadValue(sections[s], KeyName(key), "<missing>");
        if (value == "<missing>") {
          ASSERT_EQ(last[s][key].session, -1) << "a written key vanished, kill " << session;
          continue;
        }
        ++entries;
        Origin origin;
        ASSERT_TRUE(ParseOrigin(value, key, &origin))
            << "kill " << session << " key " << key << " reads " << value.substr(0, 60);
        ASSERT_LE(origin.session, session);
        bool older =
            origin.session < last[s][key].session ||
            (origin.session == last[s][key].session && origin.serial < last[s][key].serial);
        ASSERT_FALSE(older) << "kill " << session << " key " << key << " went back in time";
        last[s][key] = origin;
      }
    }
    // Nothing but the headers and the entries: no stray bytes from a torn change.
    const std::string content = store.ContentText();
    size_t lines = 1;
    for (size_t at = content.find("\r\n"); at != std::string::npos;
         at = content.find("\r\n", at + 2)) {
      ++lines;
    }
    size_t headers = (content.find("[main]") != std::string::npos) +
                     (content.find("[other]") != std::string::npos);
    ASSERT_EQ(lines, content.empty() ? 1 : headers + static_cast<size_t>(entries));
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "%d kills, %lld writes, %lld kills with a logged change pending, "
      "%.1f s\n",
      kKills, static_cast<long long>(writes->load()), static_cast<long long>(killedWithJournal),
      seconds);
  EXPECT_GE(writes->load(), 1000);
  ::munmap(writes, sizeof(std::atomic<int64_t>));
}

}  // namespace
}  // namespace qp
