#include "regex/regex_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/literal.h"

namespace qp {
namespace {

std::vector<std::string> AllMatches(const RegexObject& re) {
  std::vector<std::string> out;
  for (int32_t i = 1; i <= re.Count(); ++i) out.push_back(re.MatchText(i));
  return out;
}

using Texts = std::vector<std::string>;

TEST(RegexObjectTest, FlagsDefaultToIgnoreCaseMultiLineGlobal) {
  const std::string subject = "Ab\nab";
  RegexObject re;
  ASSERT_TRUE(re.Compile("^ab"));
  EXPECT_EQ(re.Execute(subject), 2);
  EXPECT_EQ(AllMatches(re), (Texts{"Ab", "ab"}));

  struct Case {
    bool ignoreCase, multiLine, global;
    Texts matches;
  } cases[] = {
      {false, true, true, {"ab"}},
      {true, false, true, {"Ab"}},
      {true, true, false, {"Ab"}},
      {false, false, false, {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(re.Compile("^ab", c.ignoreCase, c.multiLine, c.global));
    re.Execute(subject);
    EXPECT_EQ(AllMatches(re), c.matches) << c.ignoreCase << c.multiLine << c.global;
  }
}

TEST(RegexObjectTest, EmptyBeforeCompileAndBeforeExecute) {
  RegexObject re;
  EXPECT_EQ(re.Pattern(), "");
  EXPECT_EQ(re.Execute("abc"), 0);
  EXPECT_EQ(re.Replace("abc", "x"), "");
  EXPECT_EQ(re.SubMatchCount(), 0);

  ASSERT_TRUE(re.Compile(QP_T("(中)文")));
  EXPECT_EQ(re.Pattern(), QP_T("(中)文"));
  EXPECT_EQ(re.Count(), 0);
  EXPECT_EQ(re.MatchText(1), "");
}

TEST(RegexObjectTest, GroupsAndOffsets) {
  RegexObject re;
  ASSERT_TRUE(re.Compile("(\\w+)@(\\w+)(!)?"));
  ASSERT_EQ(re.Execute(QP_T("甲 a@b 乙丙 cd@ef!")), 2);
  EXPECT_EQ(re.SubMatchCount(), 3);
  EXPECT_EQ(re.MatchText(2), "cd@ef!");
  EXPECT_EQ(re.SubMatchText(2, 1), "cd");
  EXPECT_EQ(re.SubMatchText(2, 3), "!");
  EXPECT_EQ(re.SubMatchText(1, 3), "");  // took no part

  // Offsets count characters: each Chinese character is one.
  int32_t offset = -7;
  EXPECT_EQ(re.MatchTextAt(1, &offset), "a@b");
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(re.SubMatchTextAt(2, 2, &offset), "ef");
  EXPECT_EQ(offset, 9);  // of the whole match, not of the group

  // Numbers out of range yield the empty text and offset -1.
  struct Case {
    int32_t i, j;
  } outside[] = {{0, 1}, {3, 1}, {-1, 1}, {1, 4}, {1, 0}, {1, -1}};
  for (const Case& c : outside) EXPECT_EQ(re.SubMatchText(c.i, c.j), "") << c.i << "," << c.j;
  EXPECT_EQ(re.MatchText(0), "");
  EXPECT_EQ(re.MatchTextAt(3, &offset), "");
  EXPECT_EQ(offset, -1);
}

TEST(RegexObjectTest, SubMatchCountWithoutMatchesIsZero) {
  RegexObject re;
  ASSERT_TRUE(re.Compile("(a)(b)"));
  EXPECT_EQ(re.Execute("ab"), 1);
  EXPECT_EQ(re.SubMatchCount(), 2);
  EXPECT_EQ(re.Execute("xyz"), 0);
  EXPECT_EQ(re.SubMatchCount(), 0);
}

TEST(RegexObjectTest, NewCompileKeepsMatchesUntilNextExecute) {
  RegexObject re;
  ASSERT_TRUE(re.Compile("b+"));
  ASSERT_EQ(re.Execute("abbc"), 1);
  ASSERT_TRUE(re.Compile("c"));
  EXPECT_EQ(re.MatchText(1), "bb");
  EXPECT_EQ(re.Execute("abbc"), 1);
  EXPECT_EQ(re.MatchText(1), "c");
}

// A pattern the engine rejects is still set: Compile reports the engine object made, Pattern
// gives the text back, and a run finds nothing, whatever was there before.
TEST(RegexObjectTest, RejectedPatternIsSetAndFindsNothing) {
  const std::string bad[] = {"(", "a{2,1}", "[b-a]", "\\", "*a", "\\C", "\xD6"};
  for (const std::string& pattern : bad) {
    RegexObject re;
    ASSERT_TRUE(re.Compile("a"));
    ASSERT_EQ(re.Execute("aa"), 2);
    EXPECT_TRUE(re.Compile(pattern)) << pattern;
    EXPECT_EQ(re.Pattern(), pattern);
    EXPECT_EQ(re.Replace("aa", "x"), "");
    EXPECT_EQ(re.Execute("aa"), 0);
    EXPECT_EQ(re.MatchText(1), "");
    EXPECT_EQ(re.SubMatchCount(), 0);
    int32_t offset = 5;
    EXPECT_EQ(re.SubMatchTextAt(1, 1, &offset), "");
    EXPECT_EQ(offset, -1);
  }
}

TEST(RegexObjectTest, ReplaceResolvesGroupReferences) {
  struct Case {
    std::string pattern;
    bool global;
    std::string subject, replacement, result;
  } cases[] = {
      {"(\\w+)@(\\w+)", true, "a@b, c@d", "$2@$1", "b@a, d@c"},
      {"(\\w+)@(\\w+)", false, "a@b, c@d", "$2@$1", "b@a, c@d"},
      {"(\\w+)@(\\w+)", true, "a@b", "[$&|$`|$'|$$|$3|$0|$]", "[a@b|||$|$3|$0|$]"},
      {"b", true, "abc", "<$`$'>", "a<ac>c"},
      {"(a)|(b)", true, "ab", "[$1$2]", "[a][b]"},  // a group that took no part is empty
      {"(a)", true, "a", "$10$01", "a0a"},          // no group 10: $1 then "0"
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", true, "abcdefghij", "$10$1", "ja"},
      {"x", true, QP_T("甲x乙x"), QP_T("丙"), QP_T("甲丙乙丙")},
      {"q", true, "abc", "z", "abc"},
  };
  for (const Case& c : cases) {
    RegexObject re;
    ASSERT_TRUE(re.Compile(c.pattern, true, true, c.global)) << c.pattern;
    EXPECT_EQ(re.Replace(c.subject, c.replacement), c.result) << c.pattern << " " << c.replacement;
  }
}

TEST(RegexObjectTest, EmptyMatchesStepOneCharacter) {
  RegexObject re;
  ASSERT_TRUE(re.Compile("x*"));
  EXPECT_EQ(re.Replace("ab", "-"), "-a-b-");
  EXPECT_EQ(re.Replace(QP_T("中文"), "-"), QP_T("-中-文-"));
  ASSERT_TRUE(re.Compile("b*"));
  EXPECT_EQ(re.Replace("abc", "-"), "-a--c-");
  ASSERT_TRUE(re.Compile("^"));
  EXPECT_EQ(re.Replace("a\r\nb\nc", ">"), ">a\r\n>b\n>c");
}

// A match never starts or ends inside a character: bytes of Chinese characters that look like
// other characters (or like ASCII) are never matched on their own.
TEST(RegexObjectTest, ChinesePatternsMatchWholeCharacters) {
  struct Case {
    std::string pattern, subject;
    Texts matches;
  } cases[] = {
      // 中文 is D6 D0 CE C4; 形 is D0 CE, the bytes across their boundary.
      {QP_T("形"), QP_T("中文"), {}},
      {QP_T("形"), QP_T("中形文"), {QP_T("形")}},
      // 丂 is 81 40, 丄 81 41, 盶 B1 5C: second bytes "@", "A" and "\".
      {"@|a|\\\\", QP_T("丂丄盶"), {}},
      {".", QP_T("中a"), {QP_T("中"), "a"}},
      {QP_T("[中文]+"), QP_T("说中文的"), {QP_T("中文")}},
      {QP_T("[^中]"), QP_T("中文"), {QP_T("文")}},
      {"\\u4E2D", QP_T("文中"), {QP_T("中")}},
      // 😀 is a four-byte GB18030 character (94 39 FC 36).
      {"^.$", QP_T("😀"), {QP_T("😀")}},
      {"6", QP_T("😀"), {}},
      // Broken bytes count as one character each and come back unchanged.
      {"a.b", "a\xFF" "b", {"a\xFF" "b"}},
      {".", "\xD6", {"\xD6"}},
  };
  for (const Case& c : cases) {
    RegexObject re;
    ASSERT_TRUE(re.Compile(c.pattern)) << c.pattern;
    re.Execute(c.subject);
    EXPECT_EQ(AllMatches(re), c.matches) << c.pattern;
  }

  RegexObject re;
  ASSERT_TRUE(re.Compile("b"));
  int32_t offset = 0;
  ASSERT_EQ(re.Execute(QP_T("😀中") + "\xFF" + "b"), 1);
  re.MatchTextAt(1, &offset);
  EXPECT_EQ(offset, 3);
  EXPECT_EQ(re.Replace(QP_T("中") + "\xFF" + "b\x81", "c"), QP_T("中") + "\xFF" + "c\x81");
}

// The points where the engine is set up to behave like the ECMAScript-like dialect.
TEST(RegexObjectTest, DialectFollowsEcmaScript) {
  struct Case {
    std::string pattern;
    bool multiLine;
    std::string subject;
    Texts matches;
  } cases[] = {
      {"\\x41\\u0062", true, "Ab", {"Ab"}},
      {"\\1(a)", true, "a", {"a"}},  // a reference to a group not yet set matches empty
      {"[^]", true, "\n", {"\n"}},
      {"a[]", true, "a", {}},
      {"a$", false, "a\n", {}},  // without multi-line "$" is the very end only
      {"a$", true, "a\r\na", {"a", "a"}},
      {".", true, "\r\n", {}},
  };
  for (const Case& c : cases) {
    RegexObject re;
    ASSERT_TRUE(re.Compile(c.pattern, true, c.multiLine)) << c.pattern;
    re.Execute(c.subject);
    EXPECT_EQ(AllMatches(re), c.matches) << c.pattern;
  }
}

// Copies share the compiled pattern and the matches but not the subject: whatever one side
// does later leaves the other's results as they were.
TEST(RegexObjectTest, CopiesStayIndependent) {
  RegexObject a;
  ASSERT_TRUE(a.Compile("(\\d+)"));
  ASSERT_EQ(a.Execute("x12 y345"), 2);
  RegexObject b = a;
  EXPECT_EQ(b.Pattern(), "(\\d+)");
  EXPECT_EQ(AllMatches(b), (Texts{"12", "345"}));

  ASSERT_TRUE(a.Compile("[a-z]"));
  EXPECT_EQ(a.Execute("q"), 1);
  EXPECT_EQ(b.Pattern(), "(\\d+)");
  EXPECT_EQ(AllMatches(b), (Texts{"12", "345"}));
  EXPECT_EQ(b.SubMatchText(2, 1), "345");

  EXPECT_EQ(b.Execute("7"), 1);
  EXPECT_EQ(a.MatchText(1), "q");

  RegexObject c;
  c = b;
  b = RegexObject();
  EXPECT_EQ(c.MatchText(1), "7");
  EXPECT_EQ(c.Replace("a1", "<$1>"), "a<1>");
  EXPECT_EQ(b.Pattern(), "");
}

// Catastrophic backtracking ends in "no match" instead of hanging or exhausting memory.
TEST(RegexObjectTest, PathologicalPatternsComeBackAsNoMatch) {
  const std::string as(100'000, 'a');
  struct Case {
    std::string pattern, subject;
  } cases[] = {
      {"(a+)+b", as},
      {"(a+)+[bc]", as},  // no single required character to look for first
      {"(a|aa)+$", as + "!"},
      {"(?:a|b)*[cd]", std::string(1'000'000, 'a')},  // backtracking deeper than allowed
  };
  for (const Case& c : cases) {
    RegexObject re;
    ASSERT_TRUE(re.Compile(c.pattern)) << c.pattern;
    EXPECT_EQ(re.Execute(c.subject), 0) << c.pattern;
    EXPECT_EQ(re.Replace(c.subject, "x"), c.subject) << c.pattern;
  }

  // The limits leave ordinary work on long subjects alone.
  RegexObject re;
  ASSERT_TRUE(re.Compile("(?:a|b)*c"));
  EXPECT_EQ(re.Execute(std::string(100'000, 'a') + "c"), 1);
}

}  // namespace
}  // namespace qp
