/*
 * Reads section 扩展设置 into OwnSettings and section 通知设置 into NotifySettings, and writes the latter
 * back to the store. Each reader fetches a key's text and keeps the field's default when the text
 * is empty or its integer falls outside the allowed range; text values are turned into UTF-8 for
 * display. The writer turns UTF-8 back into the store's text, and the canary list is split on "|"
 * when read and joined with "|" when written, so a value written by WriteNotifySettings reads back
 * the same.
 */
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
    // An out-of-range value, such as 8 (below 16), leaves the default of 256 in place.
    if (mib >= kMinBodyBudgetMiB && mib <= kMaxBodyBudgetMiB) own.bodyBudgetMiB = mib;
  }
  const std::string history = store.ReadValue(QP_T("扩展设置"), QP_T("历史记录"), "");
  // Any nonzero integer turns the history on; only 0 turns it off.
  if (!history.empty()) own.history = ReadInteger(history) != 0;
  const std::string path = store.ReadValue(QP_T("扩展设置"), QP_T("历史文件"), "");
  if (!path.empty()) own.historyPath = TextToUtf8ForDisplay(path);
  // Turns a count of days into seconds; 30 days gives 2,592,000. The count is widened to 64 bits
  // before the multiply, because 36500 × 86400 = 3,153,600,000 would not fit in 32 bits.
  auto days = [&store](const std::string& key, int32_t max, int64_t* seconds) {
    const std::string text = store.ReadValue(QP_T("扩展设置"), key, "");
    if (text.empty()) return;
    const int32_t n = ReadInteger(text);
    if (n >= 1 && n <= max) *seconds = int64_t{n} * 86400;
  };
  days(QP_T("原始记录保留天数"), 3650, &own.historyRetention.rawSeconds);
  days(QP_T("汇总保留天数"), 36500, &own.historyRetention.summarySeconds);
  own.notify = ReadNotifySettings(store);
  return own;
}

NotifySettings ReadNotifySettings(SettingsStore& store) {
  NotifySettings notify;
  const std::string section = QP_T("通知设置");
  auto text = [&](const std::string& key) {
    return TextToUtf8ForDisplay(store.ReadValue(section, key, ""));
  };
  // Returns `fallback` both for a missing value and for one outside [low, high], so a bad entry
  // never reaches the rules.
  auto number = [&](const std::string& key, int32_t low, int32_t high, int32_t fallback) {
    const std::string value = store.ReadValue(section, key, "");
    if (value.empty()) return fallback;
    const int32_t n = ReadInteger(value);
    return n >= low && n <= high ? n : fallback;
  };
  notify.rules.confirmDown = number(QP_T("确认次数"), 1, 100, 2);
  // The window is stored in seconds and kept in milliseconds: the default 30 becomes 30000.
  notify.rules.windowMs = int64_t{number(QP_T("汇总秒数"), 1, 3600, 30)} * 1000;
  // The 0..1 range means a value such as 2 falls back to the default instead of counting as true.
  notify.rules.downAtStart = number(QP_T("启动时通知不正常"), 0, 1, 0) != 0;
  notify.desktop = number(QP_T("桌面通知"), 0, 1, 1) != 0;
  notify.sound = number(QP_T("声音"), 0, 1, 0) != 0;
  notify.command = text(QP_T("通知命令"));
  notify.webhook.url = text(QP_T("Webhook地址"));
  // A type name WebhookKindFromName does not know leaves the default kind.
  if (auto kind = WebhookKindFromName(text(QP_T("Webhook类型")))) notify.webhook.kind = *kind;
  notify.webhook.secret = text(QP_T("Webhook密钥"));
  notify.rules.canaries = CanaryList(text(QP_T("守卫网站")));
  return notify;
}

std::vector<std::string> CanaryList(std::string_view utf8) {
  std::vector<std::string> canaries;
  size_t start = 0;
  // `<=` lets the loop also handle the piece after the last '|'. For " a| |b|" the pieces are "
  // a", " ", "b" and "", and only "a" and "b" are kept; an empty input gives an empty list.
  while (start <= utf8.size()) {
    size_t end = utf8.find('|', start);
    if (end == std::string_view::npos) end = utf8.size();
    std::string_view piece = utf8.substr(start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) canaries.emplace_back(piece);
    start = end + 1;
  }
  return canaries;
}

void WriteNotifySettings(SettingsStore& store, const NotifySettings& notify) {
  const std::string section = QP_T("通知设置");
  auto text = [&](const std::string& key, const std::string& utf8) {
    std::string value;
    if (!Utf8ToText(utf8, &value)) value = utf8;
    store.WriteValue(section, key, value);
  };
  auto number = [&](const std::string& key, int64_t n) {
    store.WriteValue(section, key, std::to_string(n));
  };
  number(QP_T("确认次数"), notify.rules.confirmDown);
  // Divides by 1000 to undo the read's multiply, so a window of 30000 ms is written as 30.
  number(QP_T("汇总秒数"), notify.rules.windowMs / 1000);
  number(QP_T("启动时通知不正常"), notify.rules.downAtStart ? 1 : 0);
  number(QP_T("桌面通知"), notify.desktop ? 1 : 0);
  number(QP_T("声音"), notify.sound ? 1 : 0);
  text(QP_T("通知命令"), notify.command);
  text(QP_T("Webhook地址"), notify.webhook.url);
  text(QP_T("Webhook类型"), std::string(WebhookKindName(notify.webhook.kind)));
  text(QP_T("Webhook密钥"), notify.webhook.secret);
  std::string canaries;
  for (const std::string& canary : notify.rules.canaries) {
    if (!canaries.empty()) canaries += '|';
    canaries += canary;
  }
  text(QP_T("守卫网站"), canaries);
}

}  // namespace qp
