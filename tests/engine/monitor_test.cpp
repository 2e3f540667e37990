/*
 * Runs a Monitor with test site clients and checks what a whole run leaves behind. MonitorFixture
 * wires a real clock, a queued pump and quiet messages into the Monitor, and counts each finished
 * check. Loop().Click() starts a run on the test's thread. The run ends by a second Click that the
 * fixture posts to the pump once `target` checks have finished, or by a posted Shutdown.
 */
#include "engine/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_support.h"
#include "text/literal.h"

namespace qp {
namespace {

using test::FakeClients;
using test::QuietMessages;
using test::SilentSiteClient;

struct MonitorFixture {
  explicit MonitorFixture(SiteClientFactory factory) {
    MonitorCalls calls;
    calls.clientFactory = std::move(factory);
    calls.checkFinished = [this](int, const ReportRow&, const CheckRecord&) {
      // Equality rather than >= posts the stopping Click only once. The default target of -1 never
      // matches, so the run is never stopped this way. The Click goes through the pump rather than
      // being called here, so it runs on the thread inside the first Click.
      if (++finished == target) pump.Post([this] { monitor->Loop().Click(); });
    };
    monitor = std::make_unique<Monitor>(clock, pump, messages, std::move(calls));
  }
  SystemClock clock;
  QueuedEventPump pump;
  QuietMessages messages;
  std::atomic<int> finished{0};
  int target = -1;
  std::unique_ptr<Monitor> monitor;
};

TEST(MonitorTest, ARunChecksEverySiteWithinTheBudget) {
  MonitorFixture f(FakeClients(2));
  std::string sites;
  // Every tenth name gets "bad" (site0bad, site10bad, …): 20 of 200 names, the rows the assertions
  // below expect abnormal.
  for (int i = 0; i < 200; ++i) sites += "site" + std::to_string(i) + (i % 10 ? "" : "bad") + "|";
  f.monitor->Settings().SetText(TextSetting::kSiteList, sites);
  f.monitor->Settings().SetText(TextSetting::kThreads, "20");
  f.target = 200;
  f.monitor->Loop().Click();

  SiteLists& lists = f.monitor->Lists();
  ASSERT_EQ(lists.RowCount(ListId::kAll), 200);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(lists.State(i), i % 10 ? kStateNormal : kStateAbnormal) << i;
  }
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 20);
  EXPECT_EQ(lists.Title(ListId::kAbnormal), AbnormalTitle(20));
  EXPECT_EQ(f.monitor->Loop().RunningCount(), 0);
  EXPECT_EQ(f.messages.shown.back(), QP_T("监控停止！"));
}

TEST(MonitorTest, ShutdownDuringARunAbandonsTheChecksCleanly) {
  MonitorFixture f([] { return std::make_unique<SilentSiteClient>(); });
  f.monitor->Settings().SetText(TextSetting::kSiteList, "a|b|c|d|e|f");
  f.monitor->Settings().SetText(TextSetting::kThreads, "6");
  std::thread quit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Posted rather than called, so Shutdown runs on the thread still inside Click. That happens
    // while the six checks are under way.
    f.pump.Post([&] { f.monitor->Shutdown(); });
  });
  auto begin = std::chrono::steady_clock::now();
  f.monitor->Loop().Click();
  quit.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(f.monitor->Loop().RunningCount(), 0);
  EXPECT_EQ(f.finished.load(), 0);        // no check gave a verdict from fewer attempts
  EXPECT_TRUE(f.messages.shown.empty());  // no closing message when the program ends
  f.monitor.reset();                      // nothing may touch the freed lists after this
}

}  // namespace
}  // namespace qp
