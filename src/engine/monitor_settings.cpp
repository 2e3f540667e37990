/*
 * Holds a run's setting texts and check marks behind one mutex, fills them from the static
 * defaults when constructed, and converts the number boxes' texts at each read. Each setter writes
 * under the lock, releases it, and only then calls the change listener, so the listener may read
 * settings again without blocking. The numeric getters go through Text, taking the lock once and
 * converting the copy it returns.
 */
#include "engine/monitor_settings.h"

#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {

std::string MonitorSettings::DefaultText(TextSetting which) {
  switch (which) {
    case TextSetting::kTimeout:
      return "10";
    case TextSetting::kThreads:
      return "5";
    case TextSetting::kInterval:
      return "100";
    case TextSetting::kStatusCodes:
      return "200|301|100|302";
    case TextSetting::kContent:
      return QP_T("网页代码中出现的内容");
    case TextSetting::kSiteList:
      // A search portal, a host name that cannot exist, a news portal and two of its pages.
      return "https://www.baidu.com/\r\n"
             "http://no-such-host.invalid/\r\n"
             "https://www.sina.com.cn/\r\n"
             "https://news.sina.com.cn/china/\r\n"
             "https://news.sina.com.cn/world/";
    case TextSetting::kCount:
      break;
  }
  // kCount, or any value outside the enum, yields an empty text; the constructor never asks for
  // kCount because its loop stops below texts_.size().
  return {};
}

bool MonitorSettings::DefaultChecked(CheckSetting which) {
  // Only the status-code condition starts ticked; the content box and both invert boxes start
  // clear.
  return which == CheckSetting::kByStatus;
}

MonitorSettings::MonitorSettings() {
  // Array indices follow the enum's declaration order, which is why both arrays are sized from
  // kCount.
  for (size_t i = 0; i < texts_.size(); ++i) texts_[i] = DefaultText(static_cast<TextSetting>(i));
  for (size_t i = 0; i < checks_.size(); ++i) {
    checks_[i] = DefaultChecked(static_cast<CheckSetting>(i));
  }
}

std::string MonitorSettings::Text(TextSetting which) const {
  std::lock_guard lock(mutex_);
  return texts_[static_cast<size_t>(which)];
}

void MonitorSettings::SetText(TextSetting which, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    texts_[static_cast<size_t>(which)] = text;
  }
  // The lock is already released here, so a listener that calls Text or Checked does not wait on
  // this thread's own lock.
  if (changed_) changed_();
}

bool MonitorSettings::Checked(CheckSetting which) const {
  std::lock_guard lock(mutex_);
  return checks_[static_cast<size_t>(which)];
}

void MonitorSettings::SetChecked(CheckSetting which, bool checked) {
  {
    std::lock_guard lock(mutex_);
    checks_[static_cast<size_t>(which)] = checked;
  }
  if (changed_) changed_();
}

int32_t MonitorSettings::TimeoutSeconds() const { return ReadInteger(Text(TextSetting::kTimeout)); }

int32_t MonitorSettings::ThreadBudget() const { return ReadInteger(Text(TextSetting::kThreads)); }

float MonitorSettings::IntervalSeconds() const { return ReadNumber(Text(TextSetting::kInterval)); }

void MonitorSettings::SetChangeListener(std::function<void()> listener) {
  changed_ = std::move(listener);
}

}  // namespace qp
