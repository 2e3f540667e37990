#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include "settings_test_support.h"

namespace qp {
namespace {

using test::FakeFileSystem;
using test::HandlerPump;
using test::RecordingMessageBox;
using test::T;

constexpr const char* kPath = "/run/Qilvan·Pelorin.ini";

class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsStoreTest() : store_(StoreServices{&fs_, &messages_, &pump_, nullptr}) {}

  // Opens the store on a file holding `utf8Content` (as system text).
  void OpenWith(std::string_view utf8Content) {
    fs_.files[kPath] = T(utf8Content);
    ASSERT_TRUE(store_.OpenStore(kPath));
  }
  std::string File() { return fs_.files[kPath]; }

  FakeFileSystem fs_;
  RecordingMessageBox messages_;
  HandlerPump pump_;
  SettingsStore store_;
};

TEST_F(SettingsStoreTest, WorkedExampleBuildsFourLinesAndChangesOneValueInPlace) {
  ASSERT_TRUE(store_.OpenStore(kPath));
  EXPECT_EQ(File(), "");  // created, empty
  const std::string section = T("主界面");
  EXPECT_EQ(store_.WriteValue(section, T("编辑框超时秒"), "10"), kChangeDone);
  EXPECT_EQ(store_.WriteValue(section, T("编辑框线程数"), "5"), kChangeDone);
  EXPECT_EQ(store_.WriteValue(section, T("选择框按状态码"), T("真")), kChangeDone);
  const std::string expected =
      T("[主界面]\r\n选择框按状态码=真\r\n编辑框线程数=5\r\n编辑框超时秒=10");
  EXPECT_EQ(store_.ContentText(), expected);
  EXPECT_EQ(File(), expected);

  fs_.splices.clear();
  EXPECT_EQ(store_.WriteValue(section, T("编辑框线程数"), "12"), kChangeDone);
  const uint64_t five = expected.find("=5\r\n") + 1;
  // One change to the open file: the single byte 5 replaced by 1 2, the rest moved up by one.
  ASSERT_EQ(fs_.splices.size(), 1u);
  EXPECT_EQ(fs_.splices[0], (FakeFileSystem::SpliceCall{kPath, five, 1, "12"}));
  std::string after = expected;
  after.replace(five, 1, "12");
  EXPECT_EQ(File(), after);
  EXPECT_EQ(store_.ContentText(), after);
  EXPECT_EQ(File().size(), expected.size() + 1);

  // The same value again leaves the file as it is, without touching it.
  EXPECT_EQ(store_.WriteValue(section, T("编辑框线程数"), "12"), kChangeDone);
  EXPECT_EQ(fs_.splices.size(), 1u);
  EXPECT_EQ(File(), after);
}

// One file holding the awkward cases the format allows; each row reads one key.
TEST_F(SettingsStoreTest, ReadsFollowTheLineRules) {
  OpenWith(
      "a=first line is never an entry\r\n"
      "x[甲]\r\n"  // not at a line start: no header
      "b=1\r\n"
      "[甲]\r\n"
      "c=2\r\n"
      "空=\r\n"
      "d = 3\r\n"
      "[乙]\r\n"
      "e=4\r\n"
      "c=late\r\n"
      "[甲]\r\n"  // duplicate: never read
      "f=5\r\n"
      "[丙]\r\n"
      "末=无换行");
  struct Case {
    const char* section;
    const char* key;
    bool emptyAsDefault;
    const char* expected;
  } cases[] = {
      {"", "a", false, "默认"},    // first line
      {"甲", "b", false, "默认"},  // under the non-header only
      {"甲", "c", false, "2"},
      {"甲", "空", false, ""},  // empty value is a value
      {"甲", "空", true, "默认"},
      {"甲", "d", false, "默认"},  // blank before "=" belongs to the key
      {"甲", "d ", false, " 3"},
      {"甲", "e", false, "默认"},  // in a later section
      {"乙", "c", false, "late"},
      {"甲", "f", false, "默认"},     // only the first 甲 is used
      {"丙", "末", false, "无换行"},  // last line without CR LF
      {"丁", "c", false, "默认"},     // no such section
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_.ReadValue(T(c.section), T(c.key), T("默认"), c.emptyAsDefault), T(c.expected))
        << c.section << "/" << c.key;
  }
}

TEST_F(SettingsStoreTest, WritesFollowTheLineRules) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      // Key only in a later section: a new line under the earlier header.
      {"[甲]\r\n[乙]\r\nk=1", "甲", "k", "2", "[甲]\r\nk=2\r\n[乙]\r\nk=1"},
      // A bracketed name that does not begin a line is no header: a new section is appended.
      {"x[甲]\r\nk=1", "甲", "k", "2", "x[甲]\r\nk=1\r\n[甲]\r\nk=2"},
      // Duplicate sections: the first is written.
      {"[甲]\r\nk=1\r\n[甲]\r\nk=9", "甲", "k", "22", "[甲]\r\nk=22\r\n[甲]\r\nk=9"},
      // Last line without CR LF, shorter and longer.
      {"[甲]\r\nk=长长的值", "甲", "k", "短", "[甲]\r\nk=短"},
      {"[甲]\r\nk=1", "甲", "k", "很长的一个值", "[甲]\r\nk=很长的一个值"},
      // A first-line entry is not found: the key is created under the header.
      {"k=1\r\n[甲]", "甲", "k", "2", "k=1\r\n[甲]\r\nk=2"},
      // A file ending with CR LF (written by another program) keeps it.
      {"[甲]\r\nk=1\r\n", "乙", "k", "2", "[甲]\r\nk=1\r\n\r\n[乙]\r\nk=2"},
      // Lines with bare LF travel along untouched.
      {"[甲]\nz=0\r\nk=1", "甲", "k", "2", "[甲]\nz=0\r\nk=2"},
  };
  for (const Case& c : cases) {
    OpenWith(c.before);
    EXPECT_EQ(store_.WriteValue(T(c.section), T(c.key), T(c.value)), kChangeDone) << c.before;
    EXPECT_EQ(store_.ContentText(), T(c.after)) << c.before;
    EXPECT_EQ(File(), T(c.after)) << c.before;
  }
}

// A new key goes behind the header's whole line: bytes after "]" stay on the header line, and a
// header line ending in a bare LF still gives the new key exactly its value.
TEST_F(SettingsStoreTest, ANewKeyGoesBehindTheWholeHeaderLine) {
  static const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"[主界面] ; note\r\na=1", "[主界面] ; note\r\nk=真\r\na=1"},
      {"[主界面] \r\na=1", "[主界面] \r\nk=真\r\na=1"},
      {"[主界面]\na=1\n", "[主界面]\r\nk=真\r\na=1\n"},
      {"[主界面] ; x", "[主界面] ; x\r\nk=真"},
      {"[主界面]\r\na=1", "[主界面]\r\nk=真\r\na=1"},
  };
  for (const auto& c : cases) {
    OpenWith(c.before);
    ASSERT_EQ(store_.WriteValue(T("主界面"), "k", T("真")), kChangeDone) << c.before;
    EXPECT_EQ(File(), T(c.after)) << c.before;
    EXPECT_EQ(store_.ReadValue(T("主界面"), "k", ""), T("真")) << c.before;
  }
}

TEST_F(SettingsStoreTest, MissingFileIsCreatedAndReadsDefaults) {
  ASSERT_TRUE(store_.OpenStore(kPath));
  EXPECT_EQ(fs_.files.count(kPath), 1u);
  EXPECT_EQ(store_.ReadValue("s", "k", "d"), "d");
  store_.WriteValue("s", "k", "v");
  EXPECT_EQ(File(), "[s]\r\nk=v");
}

TEST_F(SettingsStoreTest, FindHeaderBetweenNeedsACompleteHeaderLine) {
  OpenWith("[a]\r\nk=1\r\n[b]\r\nx=\r\n[c\r\nd]\r\n");
  const int64_t b = 11;
  ASSERT_EQ(store_.Content().Bytes(b, 3), "[b]");
  EXPECT_EQ(store_.FindHeaderBetween(1, 100), b);
  EXPECT_EQ(store_.FindHeaderBetween(1, b - 2), -1);  // its CR LF "[" starts at `to`
  EXPECT_EQ(store_.FindHeaderBetween(1, b + 1), -1);  // its "]" lies after `to`
  EXPECT_EQ(store_.FindHeaderBetween(1, b + 2), b);   // its "]" is at `to`
  EXPECT_EQ(store_.FindHeaderBetween(b, 100), -1);    // "[c" CR LF "d]" is no header line
  OpenWith("[a]\r\n[b]");                             // no CR LF after the last "]"
  EXPECT_EQ(store_.FindHeaderBetween(1, 100), -1);
}

TEST_F(SettingsStoreTest, ChangeAskedForDuringAChangeIsQueuedAndDoneAfterItInOrder) {
  ASSERT_TRUE(store_.OpenStore(kPath));
  std::vector<int> inner;
  pump_.handler = [&] {
    if (!store_.QueueIsBusy() || !inner.empty()) return;
    inner.push_back(store_.WriteValue("s", "second", "2"));
    inner.push_back(store_.DeleteEntry("s", "first"));
    inner.push_back(store_.WriteValue("s", "third", "3"));
    inner.push_back(store_.RunQueue());  // the running call performs the queue, once
    // Reads are not queued: the running write has not made its section yet.
    inner.push_back(store_.ReadValue("s", "first", "none") == "none" ? 0 : 1);
  };
  EXPECT_EQ(store_.WriteValue("s", "first", "1"), kChangeDone);
  EXPECT_EQ(inner,
            (std::vector<int>{kChangeQueued, kChangeQueued, kChangeQueued, kChangeQueued, 0}));
  EXPECT_EQ(File(), "[s]\r\nthird=3\r\nsecond=2");
  EXPECT_FALSE(store_.QueueIsBusy());
  EXPECT_EQ(store_.RunQueue(), kChangeFailed);  // nothing left
}

TEST_F(SettingsStoreTest, ElevenAppendsShowTwoMessagesAndFail) {
  ASSERT_TRUE(store_.OpenStore(kPath));
  // An event handler that wipes the content keeps the new header from ever being found.
  pump_.handler = [&] { store_.SetContent(""); };
  EXPECT_EQ(store_.WriteValue("s", "k", "v"), kChangeFailed);
  EXPECT_EQ(pump_.calls, 11);
  ASSERT_EQ(messages_.shown.size(), 2u);
  EXPECT_EQ(messages_.shown[0].first,
            T("配置模块出现意外，可能导致无法正常保存！详情请咨询Qilvan。"));
  EXPECT_EQ(messages_.shown[0].second, T("Qilvan："));
  EXPECT_EQ(messages_.shown[1].first, "[s]");  // the whole content
  EXPECT_EQ(File(), "[s]");                    // the last append stays
}

TEST_F(SettingsStoreTest, CopyKeepsContentButNeverWritesTheFile) {
  OpenWith("[s]\r\nk=1");
  std::unique_ptr<SettingsStore> copy = store_.Copy();
  EXPECT_FALSE(copy->HasOpenFile());
  EXPECT_EQ(copy->ReadValue("s", "k", ""), "1");
  copy->WriteValue("s", "k", "2");
  EXPECT_EQ(copy->ReadValue("s", "k", ""), "2");
  EXPECT_EQ(File(), "[s]\r\nk=1");
  EXPECT_EQ(store_.ReadValue("s", "k", ""), "1");
}

TEST_F(SettingsStoreTest, MemoryModeLeavesTheDiskFileAloneUntilSaveAs) {
  fs_.files[kPath] = "[s]\r\nk=1";
  ASSERT_TRUE(store_.OpenStore(kPath, kMemoryMode));
  store_.WriteValue("s", "k", "2");
  EXPECT_EQ(fs_.files[kPath], "[s]\r\nk=1");
  EXPECT_TRUE(store_.SaveAs());
  EXPECT_EQ(fs_.files[kPath], "[s]\r\nk=2");
}

TEST_F(SettingsStoreTest, HeldFileIsLeftAloneAndChangesStayInMemory) {
  fs_.files[kPath] = "[s]\r\nk=1";
  fs_.held.insert(kPath);  // another instance has it
  EXPECT_FALSE(store_.OpenStore(kPath));
  EXPECT_EQ(store_.ReadValue("s", "k", ""), "1");
  EXPECT_EQ(store_.WriteValue("s", "k", "2"), kChangeDone);
  EXPECT_EQ(store_.ReadValue("s", "k", ""), "2");
  EXPECT_EQ(fs_.files[kPath], "[s]\r\nk=1");
  EXPECT_TRUE(fs_.splices.empty());
}

TEST_F(SettingsStoreTest, FileThatMissedAChangeIsRewrittenWholeByTheNext) {
  OpenWith("[s]\r\nk=1");
  fs_.failSplices = 1;  // say the disk was full
  EXPECT_EQ(store_.WriteValue("s", "j", "new"), kChangeDone);
  EXPECT_EQ(File(), "[s]\r\nk=1");
  // Offsets of the content no longer fit the file, so the next change carries everything.
  EXPECT_EQ(store_.WriteValue("s", "k", "2"), kChangeDone);
  EXPECT_EQ(fs_.splices.back(),
            (FakeFileSystem::SpliceCall{kPath, 0, UINT64_MAX, "[s]\r\nj=new\r\nk=2"}));
  EXPECT_EQ(File(), "[s]\r\nj=new\r\nk=2");
  store_.WriteValue("s", "k", "3");
  EXPECT_EQ(fs_.splices.back().removeCount, 1u);  // in step again
  EXPECT_EQ(File(), store_.ContentText());
}

TEST_F(SettingsStoreTest, ReloadAndClose) {
  OpenWith("[s]\r\nk=1");
  store_.Close();
  EXPECT_FALSE(store_.HasOpenFile());
  EXPECT_EQ(store_.ContentText(), "");
  store_.Reload();
  EXPECT_EQ(store_.ReadValue("s", "k", ""), "1");
}

}  // namespace
}  // namespace qp
