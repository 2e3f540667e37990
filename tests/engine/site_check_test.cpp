/*
 * Runs site checks end to end on the test thread against a scripted client, a clock that steps 7
 * ms per reading and a sleep hook that records each wait and completes at once. Each test calls
 * Check, which marks the row as checking, runs RunSiteCheck to completion and then reads the row's
 * state and columns back from SiteLists. Together the tests cover the retry rules, the verdict
 * combinations of status and content checks, the elapsed and value stamps, and how rows join and
 * leave the abnormal list.
 */
#include "engine/site_check.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <functional>

#include "test_support.h"
#include "text/literal.h"
#include "text/status_codes.h"
#include "text/text_codec.h"

namespace qp {
namespace {

// Each reading advances by 7, so the first call returns 5007 and two consecutive readings always
// differ by exactly 7 ms.
class StepClock : public Clock {
 public:
  uint32_t NowMs() override { return now += 7; }  // every reading 7 ms later
  uint32_t now = 5000;
};

// Answers the probes from a script and serves one page.
class ScriptedClient : public test::ImmediateSiteClient {
 public:
  // Logs "reset" alongside the probes so tests can check that every probe is preceded by a reset.
  void Reset() override {
    ++resets;
    calls.push_back("reset");
  }
  int32_t Probe(std::string url, int64_t timeoutMs) override {
    calls.push_back("probe");
    urls.push_back(url);
    timeouts.push_back(timeoutMs);
    // The last scripted status is never popped, so it repeats for every later attempt; an empty
    // script answers 0.
    int32_t s = statuses.empty() ? 0 : statuses.front();
    if (statuses.size() > 1) statuses.pop_front();
    return s;
  }
  // Fetch records its address in the same list as Probe, so an empty urls list means neither was
  // called.
  std::string Fetch(std::string url, int64_t) override {
    urls.push_back(url);
    ++fetches;
    return page;
  }
  // Defaults to a single 200, which repeats, so an unscripted check succeeds on its first attempt.
  std::deque<int32_t> statuses{200};
  std::string page;
  int resets = 0;
  int fetches = 0;
  std::vector<std::string> urls;
  std::vector<int64_t> timeouts;  // milliseconds
  std::vector<std::string> calls;
};

// Runs a check whose waits all end at once to its end, on this thread.
bool RunToEnd(Task<bool> check) {
  // Stays empty if the coroutine suspends, since only its completion writes the result.
  std::optional<bool> judged;
  StartDetached([](Task<bool> task, std::optional<bool>* out) -> Task<void> {
    *out = co_await task;
  }(std::move(check), &judged));
  // All waits complete inside the sleep hook, so by the time StartDetached returns the check must
  // already have finished.
  EXPECT_TRUE(judged.has_value()) << "the check did not run to its end";
  return judged.value_or(false);
}

// Nothing in these tests waits on another thread.
void ResumeNothing(std::coroutine_handle<>) { ADD_FAILURE() << "a check was suspended"; }

class SiteCheckTest : public ::testing::Test {
 protected:
  SiteCheckTest() { row_ = lists_.AppendRow("http://127.0.0.1:1/a"); }

  void Check() {
    // The returned previous state is handed to RunSiteCheck, so these two calls must stay paired
    // and in this order.
    int32_t previous = BeginSiteCheck(lists_, row_);
    EXPECT_EQ(lists_.State(row_), kStateChecking);
    CheckEnvironment env{lists_, settings_, clock_,
                         [this](uint32_t ms, std::function<void(bool)> done) {
                           sleeps_.push_back(ms);
                           // Receives the number of waits so far, letting a test change settings
                           // or the address before the next attempt reads them.
                           if (betweenAttempts_) betweenAttempts_(sleeps_.size());
                           // Passing true lets the retries continue; the giving-up test passes
                           // false instead.
                           done(true);
                         },
                         ResumeNothing};
    EXPECT_TRUE(RunToEnd(RunSiteCheck(row_, previous, client_, env)));
  }
  std::string Col(int c) {
    std::string utf8;
    EXPECT_TRUE(TextToUtf8(lists_.Text(ListId::kAll, row_, c), &utf8));
    return utf8;
  }

  SiteLists lists_;
  MonitorSettings settings_;
  StepClock clock_;
  ScriptedClient client_;
  std::vector<uint32_t> sleeps_;
  std::function<void(size_t waits)> betweenAttempts_;
  int row_ = 0;
};

// Every attempt reads the time-out and the address afresh, and opens a new request first.
TEST_F(SiteCheckTest, EachAttemptReadsTheTimeoutAndAddressAfreshAfterAReset) {
  // Two missed answers and then success give three attempts and two waits in which to change the
  // inputs.
  client_.statuses = {0, 0, 200};
  betweenAttempts_ = [this](size_t waits) {
    // After wait 1 the time-out becomes 20 s and after wait 2 it becomes 30 s; the first attempt
    // uses the default 10 s, which gives the expected 10000, 20000 and 30000 ms.
    settings_.SetText(TextSetting::kTimeout, std::to_string(10 + 10 * waits));
    lists_.SetText(row_, kColAddress, "http://127.0.0.1:1/b" + std::to_string(waits));
  };
  Check();
  EXPECT_EQ(client_.timeouts, (std::vector<int64_t>{10000, 20000, 30000}));
  EXPECT_EQ(client_.urls, (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b1",
                                                    "http://127.0.0.1:1/b2"}));
  EXPECT_EQ(client_.calls, (std::vector<std::string>{"reset", "probe", "reset", "probe", "reset",
                                                     "probe"}));
  EXPECT_EQ(lists_.State(row_), kStateNormal);
}

TEST_F(SiteCheckTest, NotFoundIsOneAttemptAndAbnormal) {
  client_.statuses = {404};
  Check();
  EXPECT_EQ(client_.resets, 1);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(lists_.State(row_), kStateAbnormal);
  EXPECT_EQ(Col(kColStatus), "404|该文档已经不存在(Not Found)");
  EXPECT_EQ(Col(kColFound), "无查询");
  EXPECT_EQ(client_.timeouts, std::vector<int64_t>{10000});
  ASSERT_EQ(lists_.RowCount(ListId::kAbnormal), 1);
  EXPECT_EQ(lists_.Text(ListId::kAbnormal, 0, kColStatus), lists_.Text(ListId::kAll, row_, 1));
  EXPECT_EQ(lists_.Title(ListId::kAbnormal), AbnormalTitle(1));
}

// A status that keeps repeating 0 uses every attempt, and each wait is 1000 ms longer than the one
// before.
TEST_F(SiteCheckTest, NoAnswerTakesFourAttemptsWithGrowingWaits) {
  client_.statuses = {0};
  Check();
  EXPECT_EQ(client_.resets, 4);
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(Col(kColStatus), "0|访问异常，没有信号");
  EXPECT_EQ(lists_.State(row_), kStateAbnormal);
}

TEST_F(SiteCheckTest, ContinueIsRetriedLikeNoAnswer) {
  client_.statuses = {100, 100, 200};
  Check();
  EXPECT_EQ(client_.resets, 3);
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{1000, 2000}));
  EXPECT_EQ(lists_.State(row_), kStateNormal);
  // Four times 100 is still normal with the default list, which holds 100.
  client_.statuses = {100};
  sleeps_.clear();
  Check();
  EXPECT_EQ(sleeps_.size(), 4u);
  EXPECT_EQ(lists_.State(row_), kStateNormal);
}

// Rows share one list row and one settings object, so each case sets all four switches itself. In
// the found column, "keyword" expects 1 and "xx KEYWORD" expects 4, which matches a
// case-insensitive search reporting a 1-based offset.
TEST_F(SiteCheckTest, VerdictTable) {
  struct Case {
    bool byStatus, invertStatus, byContent, invertContent;
    int32_t status;
    const char* page;
    int32_t state;
    const char* col1;
    const char* col2;
  } cases[] = {
      {false, false, false, false, 404, "", kStateNormal, "无查询", "无查询"},
      {true, true, false, false, 200, "", kStateAbnormal, "200|访问正常(OK)", "无查询"},
      {true, true, false, false, 500, "", kStateNormal,
       "500|服务器遇到了意料不到的情况不能完成请求(Internal Server Error)", "无查询"},
      {false, false, true, false, 0, "xx KEYWORD", kStateNormal, "无查询", "4"},
      {false, false, true, false, 0, "nothing", kStateAbnormal, "无查询", "找不到"},
      {false, false, true, true, 0, "nothing", kStateNormal, "无查询", "找不到"},
      {false, false, true, true, 0, "keyword", kStateAbnormal, "无查询", "1"},
      // The status fails first: no search is made, so nothing was looked for.
      {true, false, true, false, 404, "keyword", kStateAbnormal,
       "404|该文档已经不存在(Not Found)", "无查询"},
      {true, false, true, false, 200, "keyword", kStateNormal, "200|访问正常(OK)", "1"},
      {true, false, true, false, 200, "nothing", kStateAbnormal, "200|访问正常(OK)", "找不到"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.page);
    settings_.SetChecked(CheckSetting::kByStatus, c.byStatus);
    settings_.SetChecked(CheckSetting::kInvertStatus, c.invertStatus);
    settings_.SetChecked(CheckSetting::kByContent, c.byContent);
    settings_.SetChecked(CheckSetting::kInvertContent, c.invertContent);
    settings_.SetText(TextSetting::kContent, "keyword");
    // A fresh client clears the counters and urls left over from the previous case.
    client_ = ScriptedClient();
    client_.statuses = {c.status};
    client_.page = c.page;
    Check();
    EXPECT_EQ(lists_.State(row_), c.state);
    EXPECT_EQ(Col(kColStatus), c.col1);
    EXPECT_EQ(Col(kColFound), c.col2);
    // With both checks turned off, the check must reach its verdict without asking the client for
    // any address.
    if (!c.byStatus && !c.byContent) {
      EXPECT_TRUE(client_.urls.empty());
    }
  }
}

TEST_F(SiteCheckTest, ElapsedAndRowValueAreStamped) {
  Check();
  EXPECT_EQ(Col(kColElapsed), "7 毫秒");  // start and end are one clock reading apart
  // The row value is the clock reading taken at the end of the check, which is the current value
  // of now.
  EXPECT_EQ(static_cast<uint32_t>(lists_.Value(row_)), clock_.now);
}

TEST_F(SiteCheckTest, TurningNormalLeavesTheAbnormalList) {
  client_.statuses = {404};
  Check();
  ASSERT_EQ(lists_.RowCount(ListId::kAbnormal), 1);
  client_.statuses = {200};
  Check();
  EXPECT_EQ(lists_.RowCount(ListId::kAbnormal), 0);
  EXPECT_EQ(lists_.Title(ListId::kAbnormal), AbnormalTitle(0));
}

// A sleep hook that reports false stops the check after the first failed attempt. The check
// returns false, the status column keeps no no-answer text and no row is added to the abnormal
// list.
TEST_F(SiteCheckTest, GivingUpEndsTheAttemptsWithoutAVerdict) {
  client_.statuses = {0};
  int32_t previous = BeginSiteCheck(lists_, row_);
  CheckEnvironment env{lists_, settings_, clock_,
                       [](uint32_t, std::function<void(bool)> done) { done(false); },
                       ResumeNothing};
  EXPECT_FALSE(RunToEnd(RunSiteCheck(row_, previous, client_, env)));
  EXPECT_EQ(client_.resets, 1);
  EXPECT_EQ(lists_.RowCount(ListId::kAbnormal), 0);
  EXPECT_NE(Col(kColStatus), "0|访问异常，没有信号");
}

}  // namespace
}  // namespace qp
