#include "engine/pass_meter.h"

#include <gtest/gtest.h>

#include <string>

#include "text/text_codec.h"

namespace qp {
namespace {

std::string Utf8(const std::string& text) { return TextToUtf8ForDisplay(text); }

TEST(PassMeterTest, CountsThePassFromTheChecksOfEachRow) {
  PassMeter meter;
  EXPECT_EQ(meter.Figures(0).pass, 0);  // before a run
  meter.Start(4, 0);
  EXPECT_EQ(meter.Figures(500).pass, 1);
  EXPECT_EQ(meter.Figures(500).checked, 0);

  meter.Finished(0, false, 1000);
  meter.Finished(1, true, 2000);
  meter.Finished(1, false, 2500);  // a short interval: checked again before the pass ends
  PassFigures f = meter.Figures(3000);
  EXPECT_EQ(f.pass, 1);
  EXPECT_EQ(f.checked, 2);
  EXPECT_EQ(f.total, 4);
  EXPECT_EQ(f.abnormal, 0);           // row 1 came back
  EXPECT_EQ(f.passElapsedMs, 2000);   // since the pass's first check ended
  EXPECT_EQ(f.expectedPassMs, -1);    // too few checks for a pace

  meter.Finished(2, true, 3000);
  meter.Finished(3, true, 4000);
  f = meter.Figures(4000);
  EXPECT_EQ(f.pass, 2);
  EXPECT_EQ(f.checked, 1);  // row 1 is already two checks in
  EXPECT_EQ(f.abnormal, 2);
  EXPECT_EQ(f.passElapsedMs, 0);  // pass 2's first check (row 1's second) came before it began

  meter.Finished(7, true, 4000);  // a row the run does not have
  meter.Finished(-1, true, 4000);
  EXPECT_EQ(meter.Figures(4000).abnormal, 2);

  meter.Start(2, 10000);  // a new run starts over
  f = meter.Figures(10000);
  EXPECT_EQ(f.pass, 1);
  EXPECT_EQ(f.checked, 0);
  EXPECT_EQ(f.total, 2);
  EXPECT_EQ(f.abnormal, 0);
}

TEST(PassMeterTest, TheRateAndTheExpectedPassTime) {
  PassMeter meter;
  meter.Start(100, 0);
  // 20 checks a second for 10 s, the first pass's first check ending at 1 s.
  for (int i = 0; i < 200; ++i) meter.Finished(i % 100, false, 1000 + i * 50);
  PassFigures f = meter.Figures(11000);
  EXPECT_EQ(f.pass, 3);
  EXPECT_EQ(f.checked, 0);
  EXPECT_DOUBLE_EQ(f.checksPerSecond, 20.0);  // the last five whole seconds

  meter.Start(100, 0);
  for (int i = 0; i < 10; ++i) meter.Finished(i, false, 1000 + i * 1000);  // 1 a second
  f = meter.Figures(11000);
  EXPECT_EQ(f.passElapsedMs, 10000);
  EXPECT_EQ(f.expectedPassMs, 100000);  // 10 of 100 in 10 s
  EXPECT_DOUBLE_EQ(f.checksPerSecond, 1.0);
  // A run of 2 s so far is measured over those 2 s, not over five.
  meter.Start(100, 0);
  for (int i = 0; i < 4; ++i) meter.Finished(i, false, 100 + i * 400);
  EXPECT_DOUBLE_EQ(meter.Figures(2000).checksPerSecond, 2.0);
}

TEST(PassMeterTest, TheStatusTextWarnsWhenAPassOutgrowsTheInterval) {
  PassFigures f;
  f.pass = 3;
  f.checked = 1234;
  f.total = 5000;
  f.abnormal = 12;
  f.checksPerSecond = 27.5;
  f.passElapsedMs = 44000;
  f.expectedPassMs = 180000;
  struct Case {
    int64_t intervalMs;
    int threads;
    int fit;
    const char* tail;
  } cases[] = {
      {100000, 1000, 1800, "  本轮约需 180 秒，超过刷新间隔 100 秒；线程数约需 1,800"},
      {200000, 1000, 0, "，约需 180 秒（刷新间隔 200 秒）"},
      {180000, 10, 0, "，约需 180 秒（刷新间隔 180 秒）"},
      {60000, 7, 21, "  本轮约需 180 秒，超过刷新间隔 60 秒；线程数约需 21"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadsToFit(f, c.intervalMs, c.threads), c.fit) << c.intervalMs;
    EXPECT_EQ(Utf8(PassStatusText(f, 8, c.intervalMs, c.threads)),
              std::string("第 3 轮  1,234/5,000  异常 12  进行中 8  27.5 次/秒  本轮已用 44 秒") +
                  c.tail);
  }
  f.expectedPassMs = -1;
  EXPECT_EQ(ThreadsToFit(f, 100000, 10), 0);
  EXPECT_TRUE(Utf8(PassStatusText(f, 0, 100000, 10)).ends_with("本轮已用 44 秒"));
  EXPECT_EQ(PassStatusText(PassFigures{}, 0, 100000, 10), "");
}

TEST(PassMeterTest, GroupedNumbers) {
  struct Case {
    int64_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
               {-1800, "-1,800"}, {100000, "100,000"}};
  for (const Case& c : cases) EXPECT_EQ(GroupedNumber(c.n), c.text);
}

}  // namespace
}  // namespace qp
