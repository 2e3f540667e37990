/*
 * Checks the text forms that typed settings values take when stored, and their use through the
 * store. Line breaks are escaped to a marker, numbers are printed and parsed, date-times use a
 * year-month-day form with optional time parts, and booleans are stored as 真 or 假. The typed store
 * tests open a store on a fake file system with a handler pump and a preset section, then compare
 * each typed write with the raw line that ReadValue returns. Byte values go to side files in an
 * inibin folder beside the store, registry mode writes to a per-user file, and a GBK fixture shows
 * that an edit rewrites only its own bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "settings/settings_store.h"
#include "settings/typed_value_forms.h"
#include "settings_test_support.h"

namespace qp {
namespace {

using test::FakeFileSystem;
using test::HandlerPump;
using test::T;

TEST(StoredFormsTest, LineBreakEscaping) {
  // Only a full CR LF pair becomes the marker; a lone CR or LF stays as it is, so "\r\r\n\n" keeps
  // its outer CR and LF around one marker.
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"a\r\nb\r\n", "a┊*┊b┊*┊"},
      {"lone\rCR and lone\nLF", "lone\rCR and lone\nLF"},
      {"\r\r\n\n", "\r┊*┊\n"},
      {"", ""},
  };
  // Each case is checked both ways, escaping and unescaping.
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeLineBreaks(T(c.text)), T(c.stored)) << c.text;
    EXPECT_EQ(UnescapeLineBreaks(T(c.stored)), T(c.text)) << c.text;
  }
  // Pins the marker's exact bytes after T converts it, which are the bytes the settings file
  // holds.
  EXPECT_EQ(T("┊*┊"), "\xA9\xAE*\xA9\xAE");
  // A text that holds the escape itself comes back with a line break in its place.
  EXPECT_EQ(UnescapeLineBreaks(EscapeLineBreaks(T("x┊*┊y"))), "x\r\ny");
}

TEST(StoredFormsTest, Numbers) {
  // StoredNumber prints 13 significant digits as "%.13g" does: 1/3 gives thirteen 3s, and
  // 123456789012345 has fifteen digits, so it switches to exponent form as 1.234567890123e+14.
  struct Case {
    double number;
    const char* stored;
  } cases[] = {
      {100, "100"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {1.0 / 3, "0.3333333333333"},
      {123456789012345.0, "1.234567890123e+14"},
      {1e20, "1e+20"},
      {0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredNumber(c.number), c.stored) << c.number;

  struct Parse {
    const char* text;
    double number;
  } parses[] = {
      {"", 0},   {"abc", 0}, {"  12abc", 12}, {"１２.５", 12.5}, {"-3e2x", -300}, {"+.5", 0.5},
      {"1e", 1}, {".", 0},   {"7.", 7},       {"- 1", 0},        {"1e-999", 0},   {"0.5e+1", 5},
  };
  // Parsing takes the longest numeric prefix after leading spaces and accepts full-width digits.
  // No number, a sign followed by a space, or a lone point gives 0; a dangling exponent is
  // dropped, so "1e" is 1; an underflowing exponent gives 0.
  for (const Parse& p : parses) EXPECT_EQ(ParseStoredNumber(T(p.text)), p.number) << p.text;
  // An overflowing exponent gives signed infinity rather than a failure.
  EXPECT_EQ(ParseStoredNumber("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseStoredNumber("-1e999"), -std::numeric_limits<double>::infinity());
}

TEST(StoredFormsTest, DateTimes) {
  // Trailing zero time parts are dropped: seconds appear only when nonzero, minutes when minutes
  // or seconds are set, and the hour when any time part is set, so 0:00:07 still writes 0时0分7秒.
  struct Case {
    DateTime value;
    const char* stored;
  } cases[] = {
      {{2016, 8, 31, 0, 0, 0}, "2016年8月31日"},
      {{2016, 8, 31, 9, 5, 0}, "2016年8月31日9时5分"},
      {{2016, 8, 31, 9, 0, 0}, "2016年8月31日9时"},
      {{2016, 8, 31, 0, 5, 0}, "2016年8月31日0时5分"},
      {{2016, 8, 31, 0, 0, 7}, "2016年8月31日0时0分7秒"},
      {{2000, 2, 29, 23, 59, 59}, "2000年2月29日23时59分59秒"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredDateTime(c.value), T(c.stored)) << c.stored;
    DateTime back;
    // Every stored form must parse back to the same value.
    EXPECT_TRUE(ParseStoredDateTime(T(c.stored), &back)) << c.stored;
    EXPECT_EQ(back, c.value) << c.stored;
  }
  struct Other {
    // Dash and slash separators are accepted and surrounding spaces are trimmed; impossible
    // calendar days, hours above 23, a missing day or mixed separators are rejected.
    const char* text;
    bool valid;
    DateTime value;
  } others[] = {
      {"2016-08-31 09:05:07", true, {2016, 8, 31, 9, 5, 7}},
      {"2016/8/31", true, {2016, 8, 31, 0, 0, 0}},
      {" 2016年8月31日 ", true, {2016, 8, 31, 0, 0, 0}},
      {"2016年2月30日", false, {}},  // no such day
      {"1900年2月29日", false, {}},  // not a leap year
      {"2016年8月31日25时", false, {}},
      {"2016年8月", false, {}},
      {"2016-08/31", false, {}},
      {"", false, {}},
      {"明天", false, {}},
  };
  for (const Other& o : others) {
    // The target starts on a sentinel so that a failed parse can be told apart from one that wrote
    // zeros.
    DateTime back{1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ParseStoredDateTime(T(o.text), &back), o.valid) << o.text;
    // A text that names no date-time leaves the target as it was.
    EXPECT_EQ(back, (o.valid ? o.value : DateTime{1, 1, 1, 1, 1, 1})) << o.text;
  }
}

class TypedStoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/run/Qilvan·Pelorin.ini";
  TypedStoreTest() : store_(StoreServices{&fs_, nullptr, &pump_, nullptr}) {
    store_.OpenStore(kPath);
    store_.SetSection(T("主界面"));
  }
  std::string Raw(std::string_view key) { return store_.ReadValue(T("主界面"), key, "<none>"); }

  FakeFileSystem fs_;
  HandlerPump pump_;
  SettingsStore store_;
};

TEST_F(TypedStoreTest, EveryTypedValueRoundTripsInItsStoredForm) {
  // Writing escapes only the CR LF pairs, but reading turns every marker back into CR LF, so the
  // literal marker in the text returns as a line break.
  const std::string text = T("第一行\r\n第二行┊*┊\r含\n孤立");
  EXPECT_TRUE(store_.WriteText("t", text));
  EXPECT_EQ(Raw("t"), T("第一行┊*┊第二行┊*┊\r含\n孤立"));
  EXPECT_EQ(store_.ReadText("t", ""), T("第一行\r\n第二行\r\n\r含\n孤立"));

  EXPECT_TRUE(store_.WriteNumber("n", 100));
  EXPECT_EQ(Raw("n"), "100");
  EXPECT_TRUE(store_.WriteNumber("h", 0.5));
  EXPECT_EQ(Raw("h"), "0.5");
  EXPECT_EQ(store_.ReadNumber("h", 9), 0.5);

  EXPECT_TRUE(store_.WriteBool("yes", true));
  EXPECT_TRUE(store_.WriteBool("no", false));
  EXPECT_EQ(Raw("yes"), T("真"));
  EXPECT_EQ(Raw("no"), T("假"));
  EXPECT_TRUE(store_.ReadBool("yes", false));
  EXPECT_FALSE(store_.ReadBoolUnlessFalse("no", true));

  const DateTime when{2016, 8, 31, 9, 5, 0};
  EXPECT_TRUE(store_.WriteDateTime("d", when));
  EXPECT_EQ(Raw("d"), T("2016年8月31日9时5分"));
  EXPECT_EQ(store_.ReadDateTime("d", DateTime{}), when);

  // The length is given explicitly because the literal starts with a NUL byte.
  EXPECT_TRUE(store_.WriteBytes("b", std::string("\0\x01\xFF", 3)));
  EXPECT_EQ(store_.ReadBytes("b", "x"), std::string("\0\x01\xFF", 3));
  EXPECT_EQ(Raw("b"), "<none>");  // bytes never go into the settings file
}

TEST_F(TypedStoreTest, EmptyAndMissingValues) {
  // An empty value counts as present: text reads as empty and a number as 0, ReadBool gives false
  // and ReadBoolUnlessFalse gives true. An empty date-time names no date and falls back to its
  // default.
  store_.WriteValue(T("主界面"), "e", "");
  EXPECT_EQ(store_.ReadText("e", "d"), "");
  EXPECT_EQ(store_.ReadNumber("e", 7), 0);
  EXPECT_FALSE(store_.ReadBool("e", true));
  EXPECT_TRUE(store_.ReadBoolUnlessFalse("e", false));
  EXPECT_EQ(store_.ReadDateTime("e", DateTime{2001, 1, 1}), (DateTime{2001, 1, 1}));

  // A missing key returns its default unchanged, line breaks included.
  EXPECT_EQ(store_.ReadText("missing", T("一\r\n二")), T("一\r\n二"));
  EXPECT_TRUE(store_.ReadBool("missing", true));
  // The default of a missing number goes through "%.13g" as well.
  EXPECT_EQ(store_.ReadNumber("missing", 1.2345678901234567), 1.234567890123);
  EXPECT_EQ(store_.ReadDateTime("missing", DateTime{2016, 8, 31, 9, 5, 7}),
            (DateTime{2016, 8, 31, 9, 5, 7}));
}

TEST_F(TypedStoreTest, WriteIsFalseWhenOnlyQueued) {
  std::vector<bool> inner;
  // The handler runs while the outer write holds the queue, and the nested write only queues its
  // change and reports false. The empty check keeps later pump calls from writing again.
  pump_.handler = [&] {
    if (store_.QueueIsBusy() && inner.empty()) inner.push_back(store_.WriteText("q", "later"));
  };
  EXPECT_TRUE(store_.WriteText("first", "now"));
  EXPECT_EQ(inner, std::vector<bool>{false});
  EXPECT_EQ(store_.ReadText("q", ""), "later");  // performed afterwards all the same
}

TEST_F(TypedStoreTest, SideFilesLiveInInibinBesideTheStore) {
  EXPECT_TRUE(store_.WriteBytes(T("编辑框网页内容"), "abc"));
  // The side file path is the store's folder, then inibin, then section-key.ibn; the inibin folder
  // is created on the first write.
  const std::string side = T("/run/inibin/主界面-编辑框网页内容.ibn");
  EXPECT_EQ(fs_.files[side], "abc");
  EXPECT_EQ(fs_.folders.count("/run/inibin"), 1u);

  fs_.files[side] = "";  // an empty side file cannot be told from a missing one
  EXPECT_EQ(store_.ReadBytes(T("编辑框网页内容"), "default"), "default");

  // A section or key that would lead out of the folder is refused.
  EXPECT_FALSE(store_.WriteBytes("../../etc/x", "evil"));
  // A slash in the section is refused as well, and the read falls back to its default.
  store_.SetSection("a/b");
  EXPECT_FALSE(store_.WriteBytes("k", "evil"));
  EXPECT_EQ(store_.ReadBytes("k", "d"), "d");

  // A store path without a folder keeps its side files beside it, never at the root.
  SettingsStore bare(StoreServices{&fs_, nullptr, nullptr, nullptr});
  bare.OpenStore("bare.ini");
  bare.SetSection("s");
  EXPECT_TRUE(bare.WriteBytes("k", "v"));
  // The relative store path gives a relative inibin folder.
  EXPECT_EQ(fs_.files["inibin/s-k.ibn"], "v");
}

TEST(RegistryModeTest, ValuesGoToThePerUserStandInUnderTheKeyPath) {
  FakeFileSystem fs;
  UserFileRegistry registry(fs, "/home/u/.config/qilvan-pelorin/registry.ini");
  SettingsStore store(StoreServices{&fs, nullptr, nullptr, &registry});
  const std::string path = T("/app/Qilvan·Pelorin.ini");
  fs.files[path] = "[s]\r\nk=from file";
  // In registry mode the open succeeds without holding the file. SetSection returns a key path
  // made of a fixed root, the store file's name without its extension and the section, each part
  // ending in a backslash.
  EXPECT_TRUE(store.OpenStore(path, kRegistryMode));
  EXPECT_FALSE(store.HasOpenFile());
  EXPECT_EQ(store.SetSection(T("主界面")), T("Qilvan软件\\Qilvan·Pelorin\\主界面\\"));

  EXPECT_TRUE(store.WriteText("t", "a\r\nb"));
  EXPECT_TRUE(store.WriteNumber("n", 2.5));
  EXPECT_TRUE(store.WriteBool("b", true));
  EXPECT_EQ(store.ReadText("t", ""), "a\r\nb");
  EXPECT_EQ(store.ReadNumber("n", 0), 2.5);
  EXPECT_TRUE(store.ReadBool("b", false));
  EXPECT_EQ(store.ReadText("missing", "dflt"), "dflt");
  // The per-user file uses the key path as its section and holds the keys sorted by name, with
  // values in the same stored forms; the store's own file is left untouched.
  EXPECT_EQ(fs.files["/home/u/.config/qilvan-pelorin/registry.ini"],
            T("[Qilvan软件\\Qilvan·Pelorin\\主界面\\]\r\nb=真\r\nn=2.5\r\nt=a┊*┊b"));
  EXPECT_EQ(fs.files[path], "[s]\r\nk=from file");
}

// A settings file written by the Windows program, in GBK, byte for byte.
TEST(GbkFixtureTest, FileFromTheWindowsProgramReadsAndChangesCorrectly) {
  std::string fixture;
  {
    // Read in binary so the bytes are compared exactly as they are.
    std::ifstream in(QP_SETTINGS_FIXTURES "/windows_gbk.ini", std::ios::binary);
    fixture.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(fixture.substr(0, 10), "[\xD6\xF7\xBD\xE7\xC3\xE6]\r\n");  // [主界面] in GBK
  test::TempFolder folder;
  const std::string path = folder.File("Qilvan·Pelorin.ini");
  // The test works on a copy in a temporary folder so that the fixture stays intact.
  std::filesystem::copy_file(QP_SETTINGS_FIXTURES "/windows_gbk.ini", path);

  SettingsStore store;
  // The store takes system texts; the file system's own name is UTF-8.
  ASSERT_TRUE(store.OpenStore(T(path)));
  store.SetSection(T("主界面"));
  EXPECT_EQ(store.ReadText(T("按钮输入网站列表.标记"), ""),
            T("http://www.example.com/\r\nhttps://例子.中国/首页\r\nhttp://"
              "127.0.0.1:8080/"));
  EXPECT_TRUE(store.ReadBool(T("选择框按状态码"), false));
  EXPECT_FALSE(store.ReadBool(T("选择框取反状态码"), true));
  EXPECT_EQ(store.ReadNumber(T("编辑框超时秒"), 0), 10);
  EXPECT_EQ(store.ReadText(T("编辑框状态码"), ""), "200|301|100|302");
  EXPECT_EQ(store.ReadText(T("编辑框网页内容"), ""), T("欢迎光临|首页"));
  // The present empty value wins over the "100" default.
  EXPECT_EQ(store.ReadText(T("编辑框间隔秒"), "100"), "");
  store.SetSection(T("主界面.尺寸"));
  EXPECT_EQ(store.ReadNumber(T("左边"), 0), 120);

  // A change touches only its own bytes, still in GBK.
  store.SetSection(T("主界面"));
  EXPECT_TRUE(store.WriteText(T("编辑框网页内容"), T("你好")));
  store.Close();
  std::string after;
  {
    std::ifstream in(path, std::ios::binary);
    after.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The expected file is the fixture with only the old value replaced by the new value's GBK
  // bytes; every other byte, line ends included, must match.
  std::string expected = fixture;
  const std::string old = T("欢迎光临|首页");
  expected.replace(expected.find(old), old.size(), "\xC4\xE3\xBA\xC3");  // 你好
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace qp
