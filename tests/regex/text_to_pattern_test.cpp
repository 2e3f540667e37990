#include <gtest/gtest.h>

#include "regex/regex_object.h"
#include "text/literal.h"

namespace qp {
namespace {

TEST(TextToPatternTest, EachSetEscapesItsCharacters) {
  struct Case {
    std::string (*op)(std::string_view);
    const char* name;
    std::string text;
    std::string pattern;
  } cases[] = {
      {RegexObject::EscapeAll, "EscapeAll", "a.b|c", "a\\.b\\|c"},
      // Backslashes of the input are doubled first; the added ones are not doubled again.
      {RegexObject::EscapeAll, "EscapeAll", "a\\.b", "a\\\\\\.b"},
      {RegexObject::EscapeAll, "EscapeAll", "^$+.{}[]=()?*|\"", "\\^\\$\\+\\.\\{\\}\\[\\]\\=\\(\\)\\?\\*\\|\\\""},
      {RegexObject::EscapeAll, "EscapeAll", "a-b/c,d#e", "a-b/c,d#e"},
      {RegexObject::EscapeKeepAlternation, "EscapeKeepAlternation", "a.b|c?", "a\\.b|c\\?"},
      {RegexObject::EscapeKeepAlternation, "EscapeKeepAlternation", "(x)", "\\(x\\)"},
      {RegexObject::EscapeKeepGroups, "EscapeKeepGroups", "(a|b)+", "(a|b)\\+"},
      {RegexObject::EscapeKeepGroups, "EscapeKeepGroups", "[\\d]", "\\[\\\\d\\]"},
      {RegexObject::WildcardToPattern, "WildcardToPattern", "*.txt|a?c", ".*\\.txt|a.?c"},
      // "-", "=" and the double quote are escaped though the engine would not need it.
      {RegexObject::WildcardToPattern, "WildcardToPattern", "a-b=\"c\"", "a\\-b\\=\\\"c\\\""},
      {RegexObject::WildcardToPattern, "WildcardToPattern", "(x)\\y", "\\(x\\)\\\\y"},
      {RegexObject::WildcardToPattern, "WildcardToPattern", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.op(c.text), c.pattern) << c.name << " " << c.text;
}

// 盶 is B1 5C, 貄 D8 7C, 誟 D5 5B, 恵 90 7B: second bytes equal to "\", "|", "[" and "{".
TEST(TextToPatternTest, SecondBytesOfChineseCharactersAreLeftAlone) {
  const std::string text = QP_T("盶貄誟恵");
  EXPECT_EQ(RegexObject::EscapeAll(text), text);
  EXPECT_EQ(RegexObject::WildcardToPattern(text), text);
  EXPECT_EQ(RegexObject::EscapeAll(QP_T("盶|") + "|"), QP_T("盶\\|") + "\\|");
}

// What EscapeAll yields must match the text itself and nothing longer or different.
TEST(TextToPatternTest, EscapedTextMatchesOnlyItself) {
  const std::string texts[] = {
      "a.b|c", "1+1=2", "(a|b)*?", "C:\\dir\\*.txt", "[x]{2}$^", QP_T("价格(元)：5.0|盶貄誟恵"),
  };
  for (const std::string& text : texts) {
    RegexObject re;
    ASSERT_TRUE(re.Compile(RegexObject::EscapeAll(text), false)) << text;
    EXPECT_EQ(re.Execute("<" + text + ">" + text), 2) << text;
    EXPECT_EQ(re.MatchText(1), text);
    EXPECT_EQ(re.Execute(text.substr(1)), 0) << text;
  }
}

TEST(TextToPatternTest, WildcardMatchesAsAWildcard) {
  RegexObject re;
  ASSERT_TRUE(re.Compile("^(?:" + RegexObject::WildcardToPattern(QP_T("*.txt|报告?.doc")) + ")$"));
  struct Case {
    std::string name;
    bool matches;
  } cases[] = {
      {"notes.txt", true},   {".txt", true},         {QP_T("报告1.doc"), true},
      {QP_T("报告.doc"), true}, {QP_T("报告书.doc"), true}, {QP_T("报告12.doc"), false},
      {"notesatxt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(re.Execute(c.name), c.matches ? 1 : 0) << c.name;
}

}  // namespace
}  // namespace qp
