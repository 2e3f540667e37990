#include "text/gbk_text.h"

#include <gtest/gtest.h>

#include "text/literal.h"

namespace qp {
namespace {

std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view p : SplitList(text)) out.emplace_back(p);
  return out;
}

TEST(SplitListTest, PiecesAndEmptyPieces) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V pieces;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a|b", {"a", "b"}},
      {"a||b", {"a", "", "b"}},  // the middle piece is empty
      {"a|", {"a"}},             // no empty piece at the end
      {"|", {""}},               // one bar, one empty piece
      {"||", {"", ""}},
      {"|a", {"", "a"}},
      {" 200 | 301 ", {" 200 ", " 301 "}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.text), c.pieces) << c.text;
}

TEST(SplitListTest, NeverCutsAtABarThatIsASecondByte) {
  // 0x7C is a valid GBK trail byte: "\x81\x7C" is one character, not a lead byte and a bar.
  EXPECT_EQ(Pieces("a\x81|b|c"), (std::vector<std::string>{"a\x81|b", "c"}));
}

TEST(LineBreaksToBarsTest, OnlyPairsBecomeBars) {
  EXPECT_EQ(LineBreaksToBars("a\r\nb\nc\rd\r\n"), "a|b\nc\rd|");
}

TEST(TrimSpacesTest, HalfAndFullWidthSpaces) {
  const std::string full = "\xA1\xA1";
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces(full + " x" + full + full), "x");
  EXPECT_EQ(TrimSpaces(full + " " + full), "");
  // "\xB0\xA1" is one character (啊) followed by "\xA1"; no full-width space hides at the end.
  EXPECT_EQ(TrimSpaces("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
}

TEST(ReadSettingTest, Integers) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"10", 10},
      {"  -7", -7},
      {"+3", 3},
      {"12abc", 12},
      {"abc", 0},
      {"1.9", 1},
      {QP_T("１２"), 12},      // full-width digits
      {QP_T("－５"), -5},      // full-width sign
      {QP_T("　８"), 8},       // full-width space
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadInteger(c.text), c.value) << c.text;
}

TEST(ReadSettingTest, NumbersWithFraction) {
  struct Case {
    std::string text;
    float value;
  } cases[] = {
      {"", 0.0f},        {"100", 100.0f},   {"0.5", 0.5f},     {".5s", 0.5f},
      {"-1.5e1", -15.0f}, {"2e", 2.0f},     {"1e-2x", 0.01f},  {QP_T("１．５"), 1.5f},
      {"abc", 0.0f},     {".", 0.0f},       {"1e999", 3.4028235e38f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ReadNumber(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace qp
