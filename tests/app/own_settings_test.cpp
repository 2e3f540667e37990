#include "app/own_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_support.h"

namespace qp {
namespace {

std::string ReadDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the 通知设置 dialog's OK writes comes back whole from the file alone, the Chinese in the
// command and the canaries included, and the file holds it as the system's text.
TEST(OwnSettingsTest, NotifySettingsComeBackFromTheFileTheyWereWrittenTo) {
  test::TempFolder folder;
  const std::string path = folder.File("own.ini");
  NotifySettings written;
  written.rules.confirmDown = 7;
  written.rules.windowMs = 45000;
  written.rules.downAtStart = true;
  written.rules.canaries = {"http://127.0.0.1:8080/网关", "http://[::1]:9090/"};
  written.desktop = false;
  written.sound = true;
  written.command = "/usr/bin/logger -t 网站监控 \"状态 变化\"";
  written.webhook.url = "http://127.0.0.1:9/hook";
  written.webhook.kind = WebhookKind::kFeishu;
  written.webhook.secret = "s3cr=et|密";
  {
    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(path));
    WriteNotifySettings(store, written);
  }

  SettingsStore store;
  ASSERT_TRUE(store.OpenStore(path));
  const NotifySettings read = ReadNotifySettings(store);
  EXPECT_EQ(read.rules.confirmDown, 7);
  EXPECT_EQ(read.rules.windowMs, 45000);
  EXPECT_TRUE(read.rules.downAtStart);
  EXPECT_EQ(read.rules.canaries, written.rules.canaries);
  EXPECT_FALSE(read.desktop);
  EXPECT_TRUE(read.sound);
  EXPECT_EQ(read.command, written.command);
  EXPECT_EQ(read.webhook.url, written.webhook.url);
  EXPECT_EQ(read.webhook.kind, WebhookKind::kFeishu);
  EXPECT_EQ(read.webhook.secret, written.webhook.secret);

  const std::string disk = ReadDisk(path);
  EXPECT_NE(disk.find(test::T("[通知设置]")), std::string::npos);
  EXPECT_NE(disk.find(test::T("守卫网站=http://127.0.0.1:8080/网关|http://[::1]:9090/")),
            std::string::npos);
  EXPECT_NE(disk.find(test::T("通知命令=/usr/bin/logger -t 网站监控")), std::string::npos);
  EXPECT_EQ(disk.find("网站监控"), std::string::npos);  // no UTF-8 in the file
}

}  // namespace
}  // namespace qp
