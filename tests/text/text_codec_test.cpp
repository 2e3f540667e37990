#include "text/text_codec.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(TextCodecTest, RoundTripsCharactersOutsideGbk) {
  // Euro sign, a Hong Kong character, an emoji and plain Chinese: all survive both ways.
  const std::string utf8 = "€ 㗎 😀 中文 abc";
  std::string text;
  ASSERT_TRUE(Utf8ToText(utf8, &text));
  std::string back;
  ASSERT_TRUE(TextToUtf8(text, &back));
  EXPECT_EQ(back, utf8);
}

TEST(TextCodecTest, GbkBytesAreTheSameInTheText) {
  std::string text;
  ASSERT_TRUE(Utf8ToText("中", &text));
  EXPECT_EQ(text, "\xD6\xD0");
  ASSERT_TRUE(Utf8ToText("\xE3\x80\x80", &text));  // ideographic space
  EXPECT_EQ(text, "\xA1\xA1");
}

// The desktop's code page has the single byte 0x80 for the euro sign, and a settings value that
// holds it must come back unchanged after a window control showed it.
TEST(TextCodecTest, TheDesktopEuroByteSurvivesBothWays) {
  static const struct {
    const char* text;
    const char* utf8;
  } cases[] = {
      {"\x80", "€"},
      {"a\x80" "b\x80", "a€b€"},
      {"\xD6\xD0\x80", "中€"},
      {"\x81\x80", "亐"},  // as a second byte, 0x80 belongs to its pair
  };
  for (const auto& c : cases) {
    std::string utf8, back;
    ASSERT_TRUE(TextToUtf8(c.text, &utf8)) << c.utf8;
    EXPECT_EQ(utf8, c.utf8);
    ASSERT_TRUE(Utf8ToText(utf8, &back)) << c.utf8;
    EXPECT_EQ(back, c.text) << c.utf8;
    EXPECT_EQ(TextToUtf8ForDisplay(c.text), c.utf8);
  }
  // GB18030's own euro (A2 E3) reads as the same character and is written back as 0x80.
  std::string utf8, back;
  ASSERT_TRUE(TextToUtf8("\xA2\xE3", &utf8));
  EXPECT_EQ(utf8, "€");
  ASSERT_TRUE(Utf8ToText(utf8, &back));
  EXPECT_EQ(back, "\x80");
  EXPECT_FALSE(TextToUtf8("\x80\xFF", &utf8));
}

TEST(TextCodecTest, InvalidInputFailsInsteadOfDroppingCharacters) {
  std::string out = "stale";
  EXPECT_FALSE(Utf8ToText("ok\xFFok", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(TextToUtf8("\xD6", &out));  // a lead byte with nothing after it
  EXPECT_TRUE(out.empty());
}

TEST(TextCodecTest, DisplayMarksBrokenBytesVisibly) {
  EXPECT_EQ(TextToUtf8ForDisplay("a\xD6\xD0\xFF" "b"), "a中\xEF\xBF\xBD" "b");
  EXPECT_EQ(TextToUtf8ForDisplay("ab\xD6"), "ab\xEF\xBF\xBD");
}

TEST(TextCodecTest, ConvertsBetweenPageCharsets) {
  std::string out;
  ASSERT_TRUE(ConvertCharset("UTF-16LE", "GB18030", std::string("A\0\x2D\x4E", 4), &out));
  EXPECT_EQ(out, "A\xD6\xD0");
  ASSERT_TRUE(ConvertCharset("BIG5", "GB18030", "\xA4\xA4", &out));
  EXPECT_EQ(out, "\xD6\xD0");
  EXPECT_FALSE(ConvertCharset("NO-SUCH-CHARSET", "GB18030", "x", &out));
}

TEST(TextCodecTest, PrefixConversionKeepsWhatCameBeforeABrokenSequence) {
  std::string out;
  EXPECT_FALSE(ConvertCharsetPrefix("UTF-8", "GB18030", "ab\xFF" "cd", &out));
  EXPECT_EQ(out, "ab");
}

TEST(TextCodecTest, Utf8Validation) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"中文", true},
      {"\xF0\x9F\x98\x80", true},   // four bytes
      {"\xF0\x9F\x98", false},      // cut four-byte sequence
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xD6\xD0", false},          // GBK
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace qp
