#include "app/own_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "notify_settings_sample.h"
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
  const NotifySettings written = test::UnusualNotifySettings();
  {
    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(path));
    WriteNotifySettings(store, written);
  }

  SettingsStore store;
  ASSERT_TRUE(store.OpenStore(path));
  test::ExpectSameNotifySettings(ReadNotifySettings(store), written);

  const std::string disk = ReadDisk(path);
  EXPECT_NE(disk.find(test::T("[通知设置]")), std::string::npos);
  EXPECT_NE(disk.find(test::T("守卫网站=http://127.0.0.1:8080/网关|http://[::1]:9090/")),
            std::string::npos);
  EXPECT_NE(disk.find(test::T("通知命令=/usr/bin/logger -t 网站监控")), std::string::npos);
  EXPECT_EQ(disk.find("网站监控"), std::string::npos);  // no UTF-8 in the file
}

}  // namespace
}  // namespace qp
