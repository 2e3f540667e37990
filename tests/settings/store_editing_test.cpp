#include <gtest/gtest.h>

#include "settings/settings_store.h"
#include "settings_test_support.h"

namespace qp {
namespace {

using test::FakeFileSystem;
using test::T;

constexpr const char* kPath = "/run/store.ini";

class StoreEditingTest : public ::testing::Test {
 protected:
  StoreEditingTest() : store_(StoreServices{&fs_, nullptr, nullptr, nullptr}) {}
  void OpenWith(std::string_view content, int mode = kFileMode) {
    fs_.files[kPath] = std::string(content);
    store_.OpenStore(kPath, mode);
  }
  std::string File() { return fs_.files[kPath]; }

  FakeFileSystem fs_;
  SettingsStore store_;
};

TEST_F(StoreEditingTest, DeleteEntry) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    int result;
    const char* after;
  } cases[] = {
      {"[a]\r\nk=1\r\nj=2\r\n[b]\r\nk=3", "a", "k", kChangeDone, "[a]\r\nj=2\r\n[b]\r\nk=3"},
      {"[a]\r\nk=1", "a", "k", kChangeDone, "[a]"},
      // The whole section takes the CR LF in front of the next header with it.
      {"[a]\r\nk=1\r\n[b]\r\nj=2", "a", "", kChangeDone, "[b]\r\nj=2"},
      // The last section leaves the CR LF that stood before its header.
      {"[a]\r\nk=1\r\n[b]\r\nj=2", "b", "", kChangeDone, "[a]\r\nk=1\r\n"},
      // The next header on the last line, without CR LF behind it, stays.
      {"[a]\r\nk=1\r\n[b]", "a", "", kChangeDone, "[b]"},
      // A key only in a later section: 2, nothing changes.
      {"[a]\r\nk=1\r\n[b]\r\nj=2", "a", "j", kKeyNotFound, "[a]\r\nk=1\r\n[b]\r\nj=2"},
      {"[a]\r\nk=1", "c", "k", kSectionNotFound, "[a]\r\nk=1"},
  };
  for (const Case& c : cases) {
    OpenWith(c.before);
    EXPECT_EQ(store_.DeleteEntry(c.section, c.key), c.result) << c.before;
    EXPECT_EQ(store_.ContentText(), c.after) << c.before;
    EXPECT_EQ(File(), c.after) << c.before;
  }
}

TEST_F(StoreEditingTest, RenameSectionAndKey) {
  OpenWith("[a]\r\nk=1\r\n[b]\r\nk=2");
  EXPECT_EQ(store_.RenameSection("b", "a"), kChangeDone);  // two sections named a now
  EXPECT_EQ(File(), "[a]\r\nk=1\r\n[a]\r\nk=2");
  EXPECT_EQ(store_.ReadValue("a", "k", ""), "1");  // the first one is read
  EXPECT_EQ(store_.RenameSection("zz", "y"), kSectionNotFound);

  EXPECT_EQ(store_.RenameKey("a", "k", T("新键")), kChangeDone);
  EXPECT_EQ(File(), T("[a]\r\n新键=1\r\n[a]\r\nk=2"));
  EXPECT_EQ(store_.RenameKey("a", "k", "x"), kKeyNotFound);  // k exists only in the later one
  EXPECT_EQ(store_.RenameKey("q", "k", "x"), kSectionNotFound);
}

TEST_F(StoreEditingTest, SectionsWithKey) {
  OpenWith(
      "[a]\r\nk=1\r\nk=2\r\n[b]\r\nj=1\r\n[c\r\nd]\r\nk=3\r\nx[e]\r\nk="
      "4\r\n[f]\r\nk=5");
  std::vector<std::string> names;
  // a once for both its lines; "[c" CR LF "d]" spans two lines, so k=3 belongs to b; x[e] does not
  // begin a line, so k=4 adds nothing.
  EXPECT_EQ(store_.SectionsWithKey("k", &names), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "f"}));
}

// The backward walks to a section header must end on every input, also where the only bracket
// pair starts at the file's first byte (a search "up to byte 0" would be one of the whole file).
TEST_F(StoreEditingTest, ListingsEndOnEveryInput) {
  static const struct {
    const char* content;
    const char* sections;  // SectionsWithKey("k"), joined by ","
    const char* keys;      // KeysByValue("1", section "s"), joined by ","
  } cases[] = {
      {"", "", ""},
      {"k=1", "", ""},
      {"[s]", "", ""},
      {"[s]\r\nk=1", "s", "k"},
      {"[s\r\n]\r\nk=1", "", ""},        // a pair at byte 1 that spans two lines
      {"[s\r\nx]\r\nk=1\r\n", "", ""},
      {"[\r\n]\r\nk=1", "", ""},
      {"[", "", ""},
      {"]", "", ""},
      {"]\r\nk=1", "", ""},
      {"[\r\nk=1", "", ""},
      {"\r\nk=1", "", ""},                 // a key on the second line, no header at all
      {"[s]\r\n[t\r\n]\r\nk=1", "s", "k"},  // a broken pair after a good one
      {"]\r\n[\r\n]\r\nk=1\r\n[\r\n", "", ""},  // a "]" at byte 1, a "[" after it
  };
  auto joined = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : ",") + p;
    return text;
  };
  for (const auto& c : cases) {
    OpenWith(c.content, kMemoryMode);
    std::vector<std::string> found;
    store_.SectionsWithKey("k", &found);
    EXPECT_EQ(joined(found), c.sections) << c.content;
    store_.KeysByValue("1", &found, "s");
    EXPECT_EQ(joined(found), c.keys) << c.content;
  }
}

TEST_F(StoreEditingTest, KeysByValueMatchesWholeValues) {
  OpenWith("[a]\r\nk=1\r\nj=10\r\ne=\r\nq=a=1\r\n[b]\r\nm=1\r\nlast=");
  std::vector<std::string> keys;
  EXPECT_EQ(store_.KeysByValue("1", &keys), 2);
  EXPECT_EQ(keys, (std::vector<std::string>{"k", "m"}));
  EXPECT_EQ(store_.KeysByValue("1", &keys, "b"), 1);
  EXPECT_EQ(keys, (std::vector<std::string>{"m"}));
  EXPECT_EQ(store_.KeysByValue("", &keys), 2);  // the empty value on the last line too
  EXPECT_EQ(keys, (std::vector<std::string>{"e", "last"}));
  EXPECT_EQ(store_.KeysByValue("a=1", &keys), 1);
  EXPECT_EQ(keys, (std::vector<std::string>{"q"}));
}

TEST_F(StoreEditingTest, ListSectionsAndKeysReadTheOpenFile) {
  OpenWith("[主]\r\nk=1\r\nj=2\r\n[副本]\r\nm=3\r\n=x\r\nnoequals\r\n[主2]\r\nn=4");
  std::vector<std::string> list;
  EXPECT_EQ(store_.ListSections(&list), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"主", "副本", "主2"}));
  EXPECT_EQ(store_.ListSections(&list, "主"), 2);
  EXPECT_EQ(store_.ListSections(&list, "", "2"), 2);
  EXPECT_EQ(list, (std::vector<std::string>{"主", "副本"}));

  EXPECT_EQ(store_.ListKeys(&list), 4);
  EXPECT_EQ(list, (std::vector<std::string>{"k", "j", "m", "n"}));
  EXPECT_EQ(store_.ListKeys(&list, "", "j"), 3);
  EXPECT_EQ(store_.ListKeys(&list, "", "", "on", "副"), 1);
  EXPECT_EQ(list, (std::vector<std::string>{"m"}));

  store_.Close();
  EXPECT_EQ(store_.ListKeys(&list), 0);  // no open file
}

TEST_F(StoreEditingTest, SaveAsRefusesTheHeldFileAndWritesOthers) {
  OpenWith("[a]\r\nk=1");
  EXPECT_FALSE(store_.SaveAs());
  EXPECT_FALSE(store_.SaveAs(kPath));
  EXPECT_TRUE(store_.SaveAs("/run/copy.ini"));
  EXPECT_EQ(fs_.files["/run/copy.ini"], "[a]\r\nk=1");
}

TEST_F(StoreEditingTest, SetContentReplacesOrAppends) {
  OpenWith("[a]\r\nk=1");
  store_.SetContent("[b]");
  EXPECT_EQ(File(), "[b]");
  EXPECT_EQ(store_.ContentText(), "[b]");
  store_.SetContent("\r\nx=1", true);
  EXPECT_EQ(File(), "[b]\r\nx=1");
  EXPECT_EQ(store_.ReadValue("b", "x", ""), "1");
  store_.SetReservedFlag();  // nothing depends on it
  EXPECT_EQ(store_.ReadValue("b", "x", ""), "1");
}

TEST_F(StoreEditingTest, QueuedRenameRunsThroughTheQueue) {
  OpenWith("[a]\r\nk=1");
  EXPECT_EQ(store_.RenameKey("a", "k", "j"), kChangeDone);
  EXPECT_EQ(store_.DeleteEntry("a", "j"), kChangeDone);
  EXPECT_EQ(File(), "[a]");
}

}  // namespace
}  // namespace qp
