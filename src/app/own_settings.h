// Settings of our own, beside the window's: section "扩展设置" of the settings file.
//
// The seed's keys stay as they are in section "主界面"; what this program adds lives in a section
// of its own, read at start-up by the window and by headless (where options override it). Nothing
// writes it: a user adds the lines by hand (docs/settings.md lists them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_store.h"
#include "notify/change_watch.h"
#include "notify/channels.h"
#include "settings/settings_store.h"

namespace qp {

// The budget of response body bytes held at once, in MiB (http/body_budget.h).
inline constexpr int32_t kDefaultBodyBudgetMiB = 256;
inline constexpr int32_t kMinBodyBudgetMiB = 16;
inline constexpr int32_t kMaxBodyBudgetMiB = 65536;

// The change notifications: section "通知设置", which the window's 通知设置 dialog writes.
//   确认次数 (1 to 100, default 2)      abnormal checks in a row before a site counts as down
//   汇总秒数 (1 to 3600, default 30)    how long changes are gathered into one message
//   启动时通知不正常 (0/1, default 0)    tell of sites already down at their first check
//   守卫网站                            canary addresses, separated by |
//   桌面通知 (0/1, default 1), 声音 (0/1, default 0)     the window's own channels
//   通知命令                            a command line (no shell) that gets the digest's JSON
//   Webhook地址, Webhook类型 (json, slack, dingtalk, wecom, feishu), Webhook密钥
struct NotifySettings {
  NotifyRules rules;
  bool desktop = true;
  bool sound = false;
  std::string command;  // UTF-8; empty: none
  WebhookTarget webhook;  // url empty: none
};

struct OwnSettings {
  int32_t bodyBudgetMiB = kDefaultBodyBudgetMiB;
  // "历史记录": 0 keeps no history. "历史文件": the file, default beside the settings file.
  bool history = true;
  std::string historyPath;  // UTF-8; empty: the default
  // "原始记录保留天数" (1 to 3650) and "汇总保留天数" (1 to 36500).
  HistoryRetention historyRetention;
  NotifySettings notify;
};

// Reads them from `store`. A value that is missing, not a number or out of range keeps its
// default. Leaves the store's current section as it found none: callers set their own.
OwnSettings ReadOwnSettings(SettingsStore& store);

// The section "通知设置" alone.
NotifySettings ReadNotifySettings(SettingsStore& store);
// Addresses separated by "|", blanks trimmed, empty pieces dropped.
std::vector<std::string> CanaryList(std::string_view utf8);

// Writes the notification settings to `store`'s section "通知设置" (every key).
void WriteNotifySettings(SettingsStore& store, const NotifySettings& notify);

}  // namespace qp
