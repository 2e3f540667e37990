// Settings of our own, beside the window's: section "扩展设置" of the settings file.
//
// The seed's keys stay as they are in section "主界面"; what this program adds lives in a section
// of its own, read at start-up by the window and by headless (where options override it). Nothing
// writes it: a user adds the lines by hand (docs/settings.md lists them).
#pragma once

#include <cstdint>

#include "history/history_store.h"
#include "settings/settings_store.h"

namespace qp {

// The budget of response body bytes held at once, in MiB (http/body_budget.h).
inline constexpr int32_t kDefaultBodyBudgetMiB = 256;
inline constexpr int32_t kMinBodyBudgetMiB = 16;
inline constexpr int32_t kMaxBodyBudgetMiB = 65536;

struct OwnSettings {
  int32_t bodyBudgetMiB = kDefaultBodyBudgetMiB;
  // "历史记录": 0 keeps no history. "历史文件": the file, default beside the settings file.
  bool history = true;
  std::string historyPath;  // UTF-8; empty: the default
  // "原始记录保留天数" (1 to 3650) and "汇总保留天数" (1 to 36500).
  HistoryRetention historyRetention;
};

// Reads them from `store`. A value that is missing, not a number or out of range keeps its
// default. Leaves the store's current section as it found none: callers set their own.
OwnSettings ReadOwnSettings(SettingsStore& store);

}  // namespace qp
