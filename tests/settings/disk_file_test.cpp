// The settings store on the real file system: opening, the advisory lock, paths and the journal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "settings/settings_store.h"
#include "settings_test_support.h"

namespace qp {
namespace {

using test::T;

std::string ReadDisk(const std::string& utf8Path) {
  std::ifstream in(utf8Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteDisk(const std::string& utf8Path, std::string_view bytes) {
  std::ofstream out(utf8Path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(DiskStoreTest, OpensWithoutTruncatingAndCreatesWhenMissing) {
  test::TempFolder folder;
  const std::string path = folder.File("a.ini");
  WriteDisk(path, "[s]\r\nk=1\r\n");
  {
    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(path));
    EXPECT_EQ(store.ReadValue("s", "k", ""), "1");
    EXPECT_EQ(ReadDisk(path), "[s]\r\nk=1\r\n");
    store.WriteValue("s", "k", "22");
    EXPECT_EQ(ReadDisk(path), "[s]\r\nk=22\r\n");  // on disk when the call returns
  }
  // The journal goes with the store; only the settings file stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  SettingsStore fresh;
  const std::string missing = folder.File("new.ini");
  ASSERT_TRUE(fresh.OpenStore(missing));
  EXPECT_TRUE(std::filesystem::exists(missing));
  EXPECT_EQ(std::filesystem::file_size(missing), 0u);
}

TEST(DiskStoreTest, SecondInstanceThatCannotLockLeavesTheFileAlone) {
  test::TempFolder folder;
  const std::string path = folder.File("a.ini");
  WriteDisk(path, "[s]\r\nk=1");
  SettingsStore first;
  ASSERT_TRUE(first.OpenStore(path));

  SettingsStore second;
  EXPECT_FALSE(second.OpenStore(path));
  EXPECT_EQ(second.ReadValue("s", "k", ""), "1");  // it still reads
  second.WriteValue("s", "k", "from second");
  second.WriteValue("t", "n", "new");
  EXPECT_FALSE(second.SaveAs(path));  // and cannot replace it either
  EXPECT_EQ(ReadDisk(path), "[s]\r\nk=1");

  first.WriteValue("s", "k", "2");
  EXPECT_EQ(ReadDisk(path), "[s]\r\nk=2");
  first.Close();
  EXPECT_TRUE(second.OpenStore(path));
}

TEST(DiskStoreTest, PathsAreSystemTextsAndLandAsUtf8) {
  test::TempFolder folder;
  SettingsStore store;
  ASSERT_TRUE(store.OpenStore(T(folder.File("设置·文件.ini"))));
  store.SetSection(T("主界面"));
  EXPECT_TRUE(store.WriteText("k", "v"));
  EXPECT_TRUE(store.WriteBytes(T("编辑框网页内容"), "side"));
  EXPECT_EQ(ReadDisk(folder.File("设置·文件.ini")), T("[主界面]\r\nk=v"));
  EXPECT_EQ(ReadDisk(folder.File("inibin/主界面-编辑框网页内容.ibn")), "side");
  EXPECT_EQ(store.ReadBytes(T("编辑框网页内容"), ""), "side");
  // A path that is not a valid system text opens nothing.
  SettingsStore broken;
  EXPECT_FALSE(broken.OpenStore(folder.path() + "/\x81"));
}

TEST(DiskStoreTest, TornOrForeignJournalIsDropped) {
  test::TempFolder folder;
  const std::string path = folder.File("a.ini");
  WriteDisk(path, "[s]\r\nk=1");
  WriteDisk(path + ".journal", "QPJ2 torn record from a killed run");
  SettingsStore store;
  ASSERT_TRUE(store.OpenStore(path));
  EXPECT_EQ(store.ContentText(), "[s]\r\nk=1");
  EXPECT_EQ(ReadDisk(path), "[s]\r\nk=1");
  EXPECT_EQ(std::filesystem::file_size(path + ".journal"), 0u);
}

// Leaves a logged but unapplied change behind: a child whose file size limit lets the small
// journal through but not the grown settings file makes the change, which fails half way, and
// closes the store. The journal must outlive the store so that the next open finishes the change.
void LeaveHalfDoneChange(const std::string& path, std::string_view value) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{600, 600};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    {
      SettingsStore store;
      store.OpenStore(path);
      store.WriteValue("s", "k", value);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(DiskStoreTest, JournalRecordIsReplayedOnlyOntoTheFileItWasWrittenFor) {
  test::TempFolder folder;
  const std::string path = folder.File("a.ini");
  const std::string padding(1000, 'p');
  const std::string before = "[s]\r\npad=" + padding + "\r\nk=1";
  const std::string after = "[s]\r\npad=" + padding + "\r\nk=a longer value";

  WriteDisk(path, before);
  LeaveHalfDoneChange(path, "a longer value");
  ASSERT_EQ(ReadDisk(path), before);  // the change did not reach the file
  ASSERT_GT(std::filesystem::file_size(path + ".journal"), 0u);
  {
    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(path));
    EXPECT_EQ(store.ContentText(), after);
  }
  EXPECT_EQ(ReadDisk(path), after);

  // Someone edited the bytes in front of the change before the next open: the record no longer
  // belongs to this file and is dropped.
  WriteDisk(path, before);
  LeaveHalfDoneChange(path, "a longer value");
  std::string edited = before;
  edited[8] = 'X';
  WriteDisk(path, edited);
  {
    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(path));
    EXPECT_EQ(store.ContentText(), edited);
  }

  // The file was replaced by another one with the same leading bytes (a restore from a backup,
  // an editor's save by rename): the journal was not written for it and is dropped, with a line
  // on stderr.
  WriteDisk(path, before);
  LeaveHalfDoneChange(path, "a longer value");
  ASSERT_GT(std::filesystem::file_size(path + ".journal"), 0u);
  const std::string replaced = "[s]\r\npad=" + padding + "\r\nk=9";
  WriteDisk(path + ".new", replaced);
  std::filesystem::rename(path + ".new", path);
  testing::internal::CaptureStderr();
  {
    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(path));
    EXPECT_EQ(store.ContentText(), replaced);
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("dropped the settings journal"), std::string::npos) << said;
  EXPECT_EQ(ReadDisk(path), replaced);
}

}  // namespace
}  // namespace qp
