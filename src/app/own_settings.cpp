#include "app/own_settings.h"

#include "text/gbk_text.h"
#include "text/literal.h"
#include "text/text_codec.h"

namespace qp {

OwnSettings ReadOwnSettings(SettingsStore& store) {
  OwnSettings own;
  const std::string budget = store.ReadValue(QP_T("扩展设置"), QP_T("正文内存上限MiB"), "");
  if (!budget.empty()) {
    const int32_t mib = ReadInteger(budget);
    if (mib >= kMinBodyBudgetMiB && mib <= kMaxBodyBudgetMiB) own.bodyBudgetMiB = mib;
  }
  const std::string history = store.ReadValue(QP_T("扩展设置"), QP_T("历史记录"), "");
  if (!history.empty()) own.history = ReadInteger(history) != 0;
  const std::string path = store.ReadValue(QP_T("扩展设置"), QP_T("历史文件"), "");
  if (!path.empty()) own.historyPath = TextToUtf8ForDisplay(path);
  auto days = [&store](const std::string& key, int32_t max, int64_t* seconds) {
    const std::string text = store.ReadValue(QP_T("扩展设置"), key, "");
    if (text.empty()) return;
    const int32_t n = ReadInteger(text);
    if (n >= 1 && n <= max) *seconds = int64_t{n} * 86400;
  };
  days(QP_T("原始记录保留天数"), 3650, &own.historyRetention.rawSeconds);
  days(QP_T("汇总保留天数"), 36500, &own.historyRetention.summarySeconds);
  return own;
}

}  // namespace qp
