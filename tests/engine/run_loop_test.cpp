#include "engine/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "text/literal.h"

namespace qp {
namespace {

// Simulated time: the UI thread's waits advance a fake clock from one scheduled event (a check
// ending, a user action) to the next, so runs of minutes take microseconds and are exact.
class FakeWorld : public Clock, public EventPump {
 public:
  explicit FakeWorld(uint32_t base) : base_(base) {}

  uint32_t NowMs() override { return static_cast<uint32_t>(base_ + tick_); }
  uint64_t tick() const { return tick_; }

  void At(uint64_t tick, std::function<void()> event) { timeline_.emplace(tick, std::move(event)); }

  void ProcessPending() override {
    ++processed_;
    RunUntil(tick_, false);
  }
  void WaitForWake(uint32_t ms) override {
    ++waits_;
    if (!woken_) RunUntil(tick_ + ms, true);
    woken_ = false;
  }
  void Wake() override { woken_ = true; }
  void SleepFor(uint32_t ms) override { RunUntil(tick_ + ms, false); }

  uint64_t waits() const { return waits_; }
  uint64_t processed() const { return processed_; }

 private:
  void RunUntil(uint64_t deadline, bool stopOnWake) {
    while (!timeline_.empty() && timeline_.begin()->first <= deadline) {
      auto it = timeline_.begin();
      tick_ = std::max(tick_, it->first);
      auto event = std::move(it->second);
      timeline_.erase(it);
      event();
      if (stopOnWake && woken_) return;
    }
    tick_ = std::max(tick_, deadline);
  }

  uint64_t base_;
  uint64_t tick_ = 0;
  std::multimap<uint64_t, std::function<void()>> timeline_;
  bool woken_ = false;
  uint64_t waits_ = 0;
  uint64_t processed_ = 0;
};

class RecordingMessages : public MessageBox {
 public:
  void Show(std::string_view text, std::string_view) override { shown.emplace_back(text); }
  std::vector<std::string> shown;
};

// The run loop with fake checks that take `checkMs` each and end the way real ones do.
class RunLoopTest : public ::testing::Test {
 protected:
  explicit RunLoopTest(uint32_t base = 1000000000u)
      : world_(base),
        loop_(lists_, settings_, world_, world_, messages_,
              RunLoopCalls{[this](int row) { return StartCheck(row); },
                           [this] { ++saves_; },
                           [this](const std::string& c) { captions_.push_back(c); }}) {}

  void SetSites(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "site" + std::to_string(i) + "\r\n";
    settings_.SetText(TextSetting::kSiteList, text);
  }

  bool StartCheck(int row) {
    if (failNextStart_) {
      failNextStart_ = false;
      ++failedStarts_;
      return false;
    }
    EXPECT_EQ(active_.count(row), 0u) << "row " << row << " started while running";
    active_.insert(row);
    peak_ = std::max(peak_, loop_.RunningCount());
    starts_.push_back({row, world_.tick()});
    lists_.SetState(row, kStateChecking);
    world_.At(world_.tick() + checkMs_, [this, row] {
      lists_.SetState(row, kStateNormal);
      lists_.SetValue(row, static_cast<int32_t>(world_.NowMs()));
      active_.erase(row);
      ends_.push_back({row, world_.tick()});
      loop_.CheckEnded();
    });
    return true;
  }

  void StopAt(uint64_t tick) {
    world_.At(tick, [this] { loop_.Click(); });
  }

  std::vector<uint64_t> StartsOf(int row) const {
    std::vector<uint64_t> out;
    for (auto [r, t] : starts_) {
      if (r == row) out.push_back(t);
    }
    return out;
  }

  SiteLists lists_;
  MonitorSettings settings_;
  FakeWorld world_;
  RecordingMessages messages_;
  RunLoop loop_;
  uint64_t checkMs_ = 250;
  int32_t peak_ = 0;
  bool failNextStart_ = false;
  int failedStarts_ = 0;
  int saves_ = 0;
  std::set<int> active_;
  std::vector<std::pair<int, uint64_t>> starts_;
  std::vector<std::pair<int, uint64_t>> ends_;
  std::vector<std::string> captions_;
};

TEST(SiteAddressesTest, LinesThenBarsWithEveryEntryTrimmed) {
  static const struct {
    const char* text;
    std::vector<std::string> addresses;
  } cases[] = {
      {"a\r\nb|c\r\n\r\n  d  \r\n|", {"a", "b", "c", "d"}},
      {"a||b|", {"a", "b"}},
      // A line that ends in a lone lead byte still ends there; the next site stays its own.
      {"http://x/\xD6\r\nhttp://y/", {"http://x/\xD6", "http://y/"}},
      {"http://x/\xD6\r\n\xD6\xD0|b", {"http://x/\xD6", "\xD6\xD0", "b"}},
      // Within a line, "|" after a lead byte is that character's second byte.
      {"\xD6|b", {"\xD6|b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteAddresses(c.text), c.addresses) << c.text;
}

TEST_F(RunLoopTest, BudgetIsNeverExceededAndTheLastSlotIsFollowed) {
  SetSites(100);
  settings_.SetText(TextSetting::kThreads, "5");
  StopAt(60000);
  loop_.Click();

  EXPECT_EQ(peak_, 5);
  // The first pass starts five at once, then one more as each ends.
  ASSERT_GE(starts_.size(), 100u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(starts_[i].second, 0u);
  EXPECT_EQ(starts_[5].second, checkMs_);
  std::set<int> checked;
  for (auto [row, t] : starts_) checked.insert(row);
  EXPECT_EQ(checked.size(), 100u);
  EXPECT_EQ(lists_.SelectedRow(), 99);  // every start from the fifth on filled the last slot
  EXPECT_EQ(lists_.ScrolledRow(ListId::kAll), 99);
  EXPECT_EQ(loop_.RunningCount(), 0);
}

TEST_F(RunLoopTest, RunCaptionsTitlesAndMessage) {
  settings_.SetText(TextSetting::kSiteList,
                    "  a  \r\n\r\n   \r\nb|c\r\nd\ne\r\n" + QP_T("　f　") + "\r\n");
  StopAt(1000);
  loop_.Click();

  std::vector<std::string> addresses;
  for (int i = 0; i < lists_.RowCount(ListId::kAll); ++i) {
    addresses.push_back(lists_.Text(ListId::kAll, i, kColAddress));
  }
  EXPECT_EQ(addresses, (std::vector<std::string>{"a", "b", "c", "d\ne", "f"}));
  EXPECT_EQ(lists_.Title(ListId::kAll), QP_T("全部网站（5 个）"));
  EXPECT_EQ(lists_.Title(ListId::kAbnormal), QP_T("不正常网站"));
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(captions_, (std::vector<std::string>{QP_T("停止监控"), QP_T("停止中.."),
                                                 QP_T("等待线程退出.."), QP_T("开始监控")}));
  EXPECT_EQ(messages_.shown, std::vector<std::string>{QP_T("监控停止！")});
}

TEST_F(RunLoopTest, EmptyOrBlankSiteListShowsTheMessageAndChangesNothing) {
  for (std::string text : {std::string(), std::string(" \r\n|  |\r\n")}) {
    messages_.shown.clear();
    settings_.SetText(TextSetting::kSiteList, text);
    loop_.Click();
    EXPECT_EQ(messages_.shown, std::vector<std::string>{QP_T("请先输入要监控的网站地址列表！")});
    EXPECT_EQ(saves_, 0);
    EXPECT_TRUE(captions_.empty());
    EXPECT_EQ(loop_.Caption(), QP_T("开始监控"));
  }
}

TEST_F(RunLoopTest, RunningRowIsNeverStartedTwiceAndIntervalZeroRechecksAtOnce) {
  SetSites(3);
  settings_.SetText(TextSetting::kInterval, "0");
  settings_.SetText(TextSetting::kThreads, "10");
  checkMs_ = 1000;
  StopAt(10500);
  loop_.Click();

  // StartCheck fails the test on a second start while running; each row restarts the moment
  // its previous check ended.
  for (int row = 0; row < 3; ++row) {
    std::vector<uint64_t> starts = StartsOf(row);
    ASSERT_EQ(starts.size(), 11u) << row;
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], checkMs_);
  }
}

TEST_F(RunLoopTest, StopWhileAllSlotsAreBusyWaitsForEveryCheck) {
  SetSites(10);
  settings_.SetText(TextSetting::kThreads, "2");
  checkMs_ = 5000;
  StopAt(1000);
  loop_.Click();

  // The stop took effect when the first slot freed (at 5 s); the final wait lasted until the
  // last check had ended.
  EXPECT_EQ(loop_.RunningCount(), 0);
  EXPECT_TRUE(active_.empty());
  ASSERT_FALSE(ends_.empty());
  EXPECT_GE(world_.tick(), ends_.back().second);
  EXPECT_EQ(starts_.size(), 2u);  // once a slot freed the loop saw the stop: no third start
  EXPECT_EQ(captions_.back(), QP_T("开始监控"));
  EXPECT_EQ(messages_.shown.back(), QP_T("监控停止！"));
}

TEST_F(RunLoopTest, ClickWhileWaitingForChecksOnlySetsTheFlagAgain) {
  SetSites(1);
  checkMs_ = 5000;
  StopAt(1000);
  world_.At(2000, [this] {
    EXPECT_EQ(loop_.Caption(), QP_T("等待线程退出.."));
    loop_.Click();
  });
  loop_.Click();
  EXPECT_EQ(captions_, (std::vector<std::string>{QP_T("停止监控"), QP_T("停止中.."),
                                                 QP_T("等待线程退出.."), QP_T("停止中.."),
                                                 QP_T("开始监控")}));
}

TEST_F(RunLoopTest, FailedThreadStartLeavesTheCountCorrectAndTheRowDue) {
  SetSites(3);
  failNextStart_ = true;
  StopAt(30000);
  loop_.Click();  // would never return if the count stayed raised
  EXPECT_EQ(failedStarts_, 1);
  EXPECT_EQ(loop_.RunningCount(), 0);
  EXPECT_EQ(StartsOf(0).size(), 1u);  // the row that failed was started once it could be
  EXPECT_EQ(StartsOf(1).size(), 1u);
}

TEST_F(RunLoopTest, BudgetBelowOneStillRunsOneAtATimeAndStops) {
  SetSites(4);
  settings_.SetText(TextSetting::kThreads, "0");
  StopAt(5000);
  loop_.Click();
  EXPECT_EQ(peak_, 1);
  EXPECT_EQ(starts_.size(), 4u);
}

TEST_F(RunLoopTest, RaisingTheBudgetDuringTheWaitTakesEffectAtOnce) {
  SetSites(3);
  settings_.SetText(TextSetting::kThreads, "1");
  checkMs_ = 10000;
  world_.At(500, [this] { settings_.SetText(TextSetting::kThreads, "3"); });
  StopAt(20000);
  loop_.Click();
  ASSERT_GE(starts_.size(), 3u);
  EXPECT_EQ(starts_[1].second, 500u);
  EXPECT_EQ(starts_[2].second, 500u);
}

TEST_F(RunLoopTest, IdleRunSleepsUntilTheNextRowFallsDue) {
  SetSites(1000);
  settings_.SetText(TextSetting::kThreads, "1000");
  settings_.SetText(TextSetting::kInterval, "100");
  checkMs_ = 50;
  StopAt(1000000);  // about 16 minutes
  loop_.Click();

  // Each row is checked every interval plus one check, to the millisecond...
  std::vector<uint64_t> starts = StartsOf(0);
  ASSERT_GE(starts.size(), 9u);
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 100000 + checkMs_);
  // ...and between the bursts the loop does not spin: a pass when rows fall due and one every
  // 10 s at most otherwise, not one per moment.
  EXPECT_LT(world_.processed(), 1000u * (world_.tick() / 10000 + 3 * starts.size()));
}

class RunLoopWrapTest : public RunLoopTest {
 protected:
  RunLoopWrapTest() : RunLoopTest(0xFFFFFFFFu - 3000u) {}
};

TEST_F(RunLoopWrapTest, DueRuleWorksAcrossTheWrapOfTheCounter) {
  SetSites(2);
  settings_.SetText(TextSetting::kInterval, "10");
  checkMs_ = 100;
  StopAt(60000);
  loop_.Click();
  std::vector<uint64_t> starts = StartsOf(0);
  ASSERT_GE(starts.size(), 5u);
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 10000 + checkMs_);
}

}  // namespace
}  // namespace qp
