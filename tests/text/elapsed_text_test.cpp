#include "text/elapsed_text.h"

#include <gtest/gtest.h>

#include "text/text_codec.h"

namespace qp {
namespace {

TEST(FormatElapsedTest, Table) {
  struct Case {
    int64_t ms;
    const char* utf8;
  } cases[] = {
      {0, "0 毫秒"},
      {523, "523 毫秒"},
      {999, "999 毫秒"},
      {1000, "1 秒"},
      {1234, "1.23 秒"},
      {1235, "1.24 秒"},
      {1500, "1.5 秒"},
      {1005, "1.01 秒"},      // 1.005 is stored a hair below; the nudge carries it up
      {60000 - 1, "60 秒"},   // 59.999 rounds to 60 and stays in seconds
      {60000, "1 分"},
      {90000, "1.5 分"},
      {3600000, "1 时"},
      {86400000, "1 天"},
      {86400000LL * 30, "1 月"},
      {86400000LL * 360, "1 年"},
      {86400000LL * 360 * 1000000, "1000000 年"},
      {-5, "-5 毫秒"},        // negative values stay in milliseconds
      {-1500, "-1500 毫秒"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_TRUE(TextToUtf8(FormatElapsed(c.ms), &text));
    EXPECT_EQ(text, c.utf8) << c.ms;
  }
}

TEST(FormatG13Test, GeneralNotation) {
  EXPECT_EQ(FormatG13(1.5), "1.5");
  EXPECT_EQ(FormatG13(100), "100");
  EXPECT_EQ(FormatG13(0.1 + 0.2), "0.3");
  EXPECT_EQ(FormatG13(1e20), "1e+20");
}

}  // namespace
}  // namespace qp
