// Notification settings with every field away from its default and Chinese in the texts, and
// the check that two of them agree: for the tests that carry them through a file or the dialog.
#pragma once

#include <gtest/gtest.h>

#include "app/own_settings.h"

namespace qp::test {

inline NotifySettings UnusualNotifySettings() {
  NotifySettings s;
  s.rules.confirmDown = 7;
  s.rules.windowMs = 45000;
  s.rules.downAtStart = true;
  s.rules.canaries = {"http://127.0.0.1:8080/网关", "http://[::1]:9090/"};
  s.desktop = false;
  s.sound = true;
  s.command = "/usr/bin/logger -t 网站监控 \"状态 变化\"";
  s.webhook.url = "http://127.0.0.1:9/hook";
  s.webhook.kind = WebhookKind::kFeishu;
  s.webhook.secret = "s3cr=et|密";
  return s;
}

inline void ExpectSameNotifySettings(const NotifySettings& got, const NotifySettings& want) {
  EXPECT_EQ(got.rules.confirmDown, want.rules.confirmDown);
  EXPECT_EQ(got.rules.windowMs, want.rules.windowMs);
  EXPECT_EQ(got.rules.downAtStart, want.rules.downAtStart);
  EXPECT_EQ(got.rules.canaries, want.rules.canaries);
  EXPECT_EQ(got.desktop, want.desktop);
  EXPECT_EQ(got.sound, want.sound);
  EXPECT_EQ(got.command, want.command);
  EXPECT_EQ(got.webhook.url, want.webhook.url);
  EXPECT_EQ(got.webhook.kind, want.webhook.kind);
  EXPECT_EQ(got.webhook.secret, want.webhook.secret);
}

}  // namespace qp::test
