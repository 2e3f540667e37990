#include "ui/desktop_channel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QWidget>
#include <chrono>
#include <future>
#include <thread>

#include "notify/digest_text.h"
#include "ui/tray_icon.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

Digest Changes(int sites) {
  Digest digest;
  digest.kind = DigestKind::kChanges;
  for (int i = 0; i < sites; ++i) {
    SiteChange change;
    change.address = "http://127.0.0.1:8080/";
    change.address += std::to_string(i);
    change.up = i % 2 == 1;
    change.words = "连接被拒绝";
    change.sinceMs = 1765584031000;
    digest.changes.push_back(change);
  }
  return digest;
}

Digest Storm() {
  Digest digest;
  digest.kind = DigestKind::kStorm;
  digest.checked = 20;
  digest.turnedAbnormal = 15;
  return digest;
}

// Deliver runs on the channel's thread and must not wait for the UI thread: the UI thread here
// handles no event until Deliver has returned. What it posted then reaches the tray icon.
TEST(DesktopChannelTest, DeliversThroughTheTrayIconWithoutWaitingForTheUiThread) {
  QWidget window;
  TrayIcon tray(&window, {});
  ASSERT_FALSE(tray.CanShowMessages());  // offscreen has no notification area
  const struct {
    const char* name;
    bool message, sound;
    Digest digest;
    bool ok;     // delivered: no message was wanted, or it could show
    bool asked;  // the tray icon was asked to show it
    bool warning;
    const char* title;
    const char* text;
  } cases[] = {
      {"storm", true, false, Storm(), false, true, true, "本机网络可能中断",
       "已检查 20 个网站，其中 15 个同时变为不正常；逐个网站的通知暂停，直到恢复。"},
      {"changes with sound", true, true, Changes(1), false, true, false, "网站状态变化（1 个）",
       nullptr},
      {"sound alone", false, true, Changes(1), true, false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NotifyChannel> channel = MakeDesktopChannel(tray, c.message, c.sound);
    EXPECT_EQ(channel->Name(), "desktop");
    QSignalSpy asked(&tray, &TrayIcon::MessageAsked);
    std::atomic<bool> cancel{false};
    std::promise<Delivery> promise;
    std::future<Delivery> result = promise.get_future();
    std::thread deliverer([&] { promise.set_value(channel->Deliver(c.digest, cancel)); });
    const bool returned = result.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Deliver waited for the UI thread";
    EXPECT_EQ(asked.count(), 0);  // nothing shows before the UI thread gets to it
    WaitUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    deliverer.join();
    const Delivery delivery = result.get();
    EXPECT_EQ(delivery.ok, c.ok);
    EXPECT_EQ(delivery.note.find("no notification area") != std::string::npos, !c.ok)
        << delivery.note;

    if (!c.asked) {
      WaitUntil([] { return false; }, 100);
      EXPECT_EQ(asked.count(), 0);
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return asked.count() == 1; }));
    const QList<QVariant> args = asked.takeFirst();
    EXPECT_EQ(args.at(0).toString(), Q(c.title));
    const std::string text = args.at(1).toString().toStdString();
    EXPECT_EQ(text, c.text ? c.text : DesktopMessageText(c.digest));
    EXPECT_EQ(args.at(2).toBool(), c.warning);
  }
}

// A balloon shows a few lines: past them one line counts the sites left out, those the digest
// itself only counted among them.
TEST(DesktopChannelTest, LongDigestsAreCutToTheirFirstLinesAndACount) {
  Digest digest = Changes(12);
  std::string text = DesktopMessageText(digest, 10);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_TRUE(text.starts_with("不正常：http://127.0.0.1:8080/0（连接被拒绝，自 ")) << text;
  EXPECT_TRUE(text.ends_with("\n…另有 2 个网站")) << text;
  EXPECT_NE(text.find("已恢复：http://127.0.0.1:8080/9（"), std::string::npos) << text;
  EXPECT_EQ(text.find("127.0.0.1:8080/10"), std::string::npos) << text;

  digest.moreChanges = 30;
  text = DesktopMessageText(digest, 10);
  EXPECT_TRUE(text.ends_with("\n…另有 32 个网站")) << text;

  digest = Changes(3);
  EXPECT_EQ(DesktopMessageText(digest, 10),
            DigestText(digest).substr(DigestTitle(digest).size() + 1));
}

}  // namespace
}  // namespace qp::test
