/*
 * Tests TextBetween, which returns the text between a head and a tail and, given a start, moves it
 * past the tail so repeated calls walk every occurrence, and CharAt, which returns the n-th
 * character.
 */
#include "text/text_between.h"

#include <gtest/gtest.h>

#include "text/literal.h"

namespace qp {
namespace {

TEST(TextBetweenTest, WalksThroughEveryOccurrence) {
  const std::string text = "a<one>b<two>c";
  int32_t start = 0;
  EXPECT_EQ(TextBetween(text, "<", ">", &start), "one");
  EXPECT_EQ(start, 7);  // just past the first ">"
  EXPECT_EQ(TextBetween(text, "<", ">", &start), "two");
  EXPECT_EQ(TextBetween(text, "<", ">", &start), "");
  // Once no head and tail remain, the result is empty and start becomes -2, and a later call from
  // -2 is empty again, so a loop can stop on -2.
  EXPECT_EQ(start, -2);
  EXPECT_EQ(TextBetween(text, "<", ">", &start), "");  // -2 stays the end
}

TEST(TextBetweenTest, EmptyHeadOrTailMeansStartOrEnd) {
  // An empty head starts at the beginning and an empty tail runs to the end; here the code of a
  // status row is taken from before its bar.
  EXPECT_EQ(TextBetween(QP_T("404|该文档已经不存在(Not Found)"), "", "|"), "404");
  EXPECT_EQ(TextBetween("key=value", "=", ""), "value");
  EXPECT_EQ(TextBetween("whole", "", ""), "whole");
}

TEST(TextBetweenTest, CaseIgnoredAndQuotesRetried) {
  EXPECT_EQ(TextBetween("<META charset=gbk>", "<meta ", ">"), "charset=gbk");
  // Two apostrophes stand for a double quote...
  EXPECT_EQ(TextBetween("x=\"v\";", "x=''", "''"), "v");
  // ...and when that fails the search is tried again without the quotes.
  int32_t start = 0;
  // With the quotes dropped the head is "x=" and the tail ";", and start lands just past the ";".
  EXPECT_EQ(TextBetween("x=v;", "x=''", "'';", &start), "v");
  EXPECT_EQ(start, 5);
}

TEST(TextBetweenTest, MissingTailFails) {
  int32_t start = 0;
  // A head without its tail gives the same empty result and -2 end as a finished walk.
  EXPECT_EQ(TextBetween("<open", "<", ">", &start), "");
  EXPECT_EQ(start, -2);
}

TEST(CharAtTest, Table) {
  const std::string zhong = QP_T("中");
  struct Case {
    std::string text;
    int32_t n;
    std::string ch;
  } cases[] = {
      {zhong + "ab", 1, zhong},
      {zhong + "ab", 2, "a"},
      {"a\r\nb", 2, "\r\n"},
      {"a\r\nb", 3, "b"},
      {"a\rb", 2, "\r"},
      {"a\nb", 2, "\n"},
      {"abc", 0, "a"},  // below 1 counts as 1
      {"abc", 4, ""},
      {"", 1, ""},
  };
  // A two-byte character and a CRLF pair each count as one position, as does a lone CR or LF; an n
  // past the end or an empty text gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(CharAt(c.text, c.n), c.ch) << c.text << c.n;
}

}  // namespace
}  // namespace qp
