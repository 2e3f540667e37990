#include "app/window_notifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/history_link.h"
#include "notify_settings_sample.h"
#include "test_support.h"

namespace qp {
namespace {

std::string ReadDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

NotifySettings WritingTo(const std::string& path) {
  NotifySettings settings;
  settings.desktop = false;
  settings.command = "/bin/sh -c 'cat >> \"$0\"' ";
  settings.command += path;
  settings.rules.confirmDown = 1;
  settings.rules.windowMs = 600000;  // nothing goes out by the clock in this test
  settings.rules.downAtStart = true;
  return settings;
}

// A check of row `row` of a two-row list.
void Checked(WindowNotifier& notifier, int row, const std::string& address, bool ok) {
  ReportRow result;
  result.texts[kColAddress] = address;
  result.state = ok ? kStateNormal : kStateAbnormal;
  CheckRecord record;
  record.reason = ok ? CheckReason::kOk : CheckReason::kRefused;
  notifier.Observe(row, 2, result, record, UnixMsNow());
}

void Refused(WindowNotifier& notifier, const std::string& address) {
  Checked(notifier, 0, address, false);
}

// The dialog's OK replaces the notifier during a run: what is known of the sites, and the
// changes gathered and not yet told, go on under the new settings; the new one takes the checks
// from then on. The end sends what is open and waits for every notifier.
TEST(WindowNotifierTest, ANotifierReplacedOrStoppedStillSendsWhatItGathered) {
  test::TempFolder folder;
  const std::string before = folder.File("before.jsonl");
  const std::string after = folder.File("after.jsonl");
  std::mutex mutex;
  std::vector<std::string> lines;
  WindowNotifier notifier([&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });

  notifier.Apply(WritingTo(before), nullptr);
  Refused(notifier, "http://127.0.0.1:1/a");
  notifier.Apply(WritingTo(after), nullptr);
  Checked(notifier, 1, "http://127.0.0.1:1/b", false);
  notifier.Stop();

  const std::string sentAfter = ReadDisk(after);
  EXPECT_EQ(ReadDisk(before), "");
  EXPECT_NE(sentAfter.find("\"address\":\"http://127.0.0.1:1/a\""), std::string::npos)
      << sentAfter;
  EXPECT_NE(sentAfter.find("\"reason\":\"refused\""), std::string::npos) << sentAfter;
  EXPECT_NE(sentAfter.find("\"address\":\"http://127.0.0.1:1/b\""), std::string::npos)
      << sentAfter;

  // Stopped: later checks and settings change nothing.
  Refused(notifier, "http://127.0.0.1:1/c");
  notifier.Apply(WritingTo(after), nullptr);
  notifier.Stop();
  EXPECT_EQ(ReadDisk(after), sentAfter);
}

// A site told down before the settings changed is told when it comes back.
TEST(WindowNotifierTest, ARecoveryIsToldAcrossNewSettings) {
  test::TempFolder folder;
  const std::string file = folder.File("sent.jsonl");
  WindowNotifier notifier([](const std::string&) {});
  NotifySettings settings = WritingTo(file);
  settings.rules.windowMs = 1;
  notifier.Apply(settings, nullptr);
  Checked(notifier, 0, "http://127.0.0.1:1/a", true);
  Checked(notifier, 0, "http://127.0.0.1:1/a", false);
  for (int i = 0; i < 500 && ReadDisk(file).find("\"state\":\"down\"") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  settings.rules.confirmDown = 3;
  notifier.Apply(settings, nullptr);
  Checked(notifier, 0, "http://127.0.0.1:1/a", true);
  notifier.Stop();
  const std::string sent = ReadDisk(file);
  EXPECT_NE(sent.find("\"state\":\"down\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"state\":\"up\""), std::string::npos) << sent;
}

// Settings the window cannot use are left out with a line in the log, not a message box.
TEST(WindowNotifierTest, AnUnreadableCommandAndANonWebAddressAreLeftOutAndLogged) {
  std::vector<std::string> lines;
  WindowNotifier notifier([&lines](const std::string& line) { lines.push_back(line); });
  NotifySettings settings;
  settings.command = "notify-send 'unclosed";
  settings.webhook.url = "ftp://127.0.0.1/hook";
  notifier.Apply(settings, nullptr);
  Refused(notifier, "http://127.0.0.1:1/a");
  notifier.Stop();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("the notification command is left out: ")) << lines[0];
  EXPECT_EQ(lines[1],
            "the webhook is left out: ftp://127.0.0.1/hook is not an http or https address");
}

// The dialog shows what the settings hold and gives back the same settings.
TEST(WindowNotifierTest, TheDialogsChoicesMapToTheSettingsBothWays) {
  const NotifySettings settings = test::UnusualNotifySettings();
  const NotifyChoices choices = ChoicesOf(settings);
  EXPECT_EQ(choices.windowSeconds, 45);
  EXPECT_EQ(choices.canaries, "http://127.0.0.1:8080/网关 | http://[::1]:9090/");
  test::ExpectSameNotifySettings(SettingsOf(choices), settings);
}

}  // namespace
}  // namespace qp
