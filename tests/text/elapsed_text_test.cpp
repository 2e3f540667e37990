#include "text/elapsed_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

TEST(ReadElapsedTest, ReadsEveryFormBackAndNothingElse) {
  // Each value written and read back lands within the text's rounding (two decimals of its unit).
  for (int64_t ms : {int64_t{0}, int64_t{9}, int64_t{999}, int64_t{1000}, int64_t{10080},
                     int64_t{59999}, int64_t{90000}, int64_t{5400000}, int64_t{86400000} * 3,
                     int64_t{86400000} * 45, int64_t{86400000} * 360 * 2, int64_t{-5}}) {
    double read = -1;
    ASSERT_TRUE(ReadElapsed(FormatElapsed(ms), &read)) << ms;
    EXPECT_NEAR(read, static_cast<double>(ms), std::max(1.0, std::abs(ms) * 0.005)) << ms;
  }
  double read = 0;
  ASSERT_TRUE(ReadElapsed(FormatElapsed(10080), &read));
  EXPECT_EQ(read, 10080);  // "10.08 秒"
  // "9 毫秒" is less than "1.5 秒": the unit counts, not the digits.
  double small = 0, large = 0;
  ASSERT_TRUE(ReadElapsed(FormatElapsed(9), &small));
  ASSERT_TRUE(ReadElapsed(FormatElapsed(1500), &large));
  EXPECT_LT(small, large);
  for (const char* other : {"", "9", "9 ms", "秒", " 秒", "x 秒", "9 秒 ", "9  秒"}) {
    std::string text;
    ASSERT_TRUE(Utf8ToText(other, &text));
    EXPECT_FALSE(ReadElapsed(text, &read)) << other;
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
