#include "text/keyword_search.h"

#include <gtest/gtest.h>

#include "text/literal.h"

namespace qp {
namespace {

struct Case {
  std::string text;
  std::string phrases;
  bool found;
  int32_t position;  // after the call, starting from 77
};

TEST(SearchKeywordsTest, Table) {
  const std::string padding(49, 'x');
  const Case cases[] = {
      {"abc", "", false, 77},              // no phrase: position untouched
      {"abc", "||", false, 77},            // only empty pieces
      {"abc", "b", true, 2},
      {"abc", "z", false, -1},
      {"Hello World", "WORLD", true, 7},   // letter case ignored
      {"hello", "HeLLo", true, 1},
      // The first phrase of the list decides, not the earliest in the text.
      {std::string(9, '.') + "second" + padding.substr(15) + "first", "first|second", true, 50},
      {"a b", " ", true, 2},               // a phrase of blanks is looked for unchanged
      {"abc", "zz||c", true, 3},           // empty pieces are skipped
      {"abc", "z|", false, -1},
      {QP_T("中abc"), "abc", true, 3},     // a two-byte character counts two
      {QP_T("ａ"), QP_T("Ａ"), false, -1},  // full-width letters compared exactly
  };
  for (const Case& c : cases) {
    int32_t position = 77;
    EXPECT_EQ(SearchKeywords(c.text, c.phrases, &position), c.found) << c.phrases;
    EXPECT_EQ(position, c.position) << c.phrases;
  }
}

TEST(SearchKeywordsTest, NeverMatchesAcrossACharacterBoundary) {
  // 中 is D6 D0 and 文 is CE C4: the bytes D0 CE straddle the two characters.
  const std::string text = QP_T("中文");
  EXPECT_FALSE(SearchKeywords(text, "\xD0\xCE"));
  // A match never starts on a second byte, even an ASCII-looking one (0x41 trails 0x81).
  EXPECT_EQ(FindPhrase("\x81" "A" "A", "a"), 3);
}

TEST(SearchKeywordsTest, PositionIsOptional) { EXPECT_TRUE(SearchKeywords("abc", "c")); }

}  // namespace
}  // namespace qp
