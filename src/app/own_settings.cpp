#include "app/own_settings.h"

#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {

OwnSettings ReadOwnSettings(SettingsStore& store) {
  OwnSettings own;
  const std::string budget = store.ReadValue(QP_T("扩展设置"), QP_T("正文内存上限MiB"), "");
  if (!budget.empty()) {
    const int32_t mib = ReadInteger(budget);
    if (mib >= kMinBodyBudgetMiB && mib <= kMaxBodyBudgetMiB) own.bodyBudgetMiB = mib;
  }
  return own;
}

}  // namespace qp
