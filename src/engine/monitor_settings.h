// The settings that steer a run: the texts of the number and list boxes, the check marks of the
// condition boxes and the site list text. They are read at the moment of use, every time, so a
// change made while monitoring runs takes effect at the next read.
//
// Thread-safe: the user (UI thread) writes, the run loop and the checks read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qp {

enum class TextSetting {
  kTimeout,      // 编辑框超时秒, integer seconds
  kThreads,      // 编辑框线程数, integer
  kInterval,     // 编辑框间隔秒, number with fraction, seconds
  kStatusCodes,  // 编辑框状态码, "|"-separated codes
  kContent,      // 编辑框网页内容, "|"-separated phrases
  kSiteList,     // the tag of 按钮输入网站列表: addresses separated by CR LF or "|"
  kCount
};

enum class CheckSetting {
  kByStatus,       // 选择框按状态码
  kInvertStatus,   // 选择框取反状态码
  kByContent,      // 选择框按网页内容
  kInvertContent,  // 选择框取反网页内容
  kCount
};

class MonitorSettings {
 public:
  // Starts with the defaults of a new window.
  MonitorSettings();

  std::string Text(TextSetting which) const;
  void SetText(TextSetting which, std::string_view text);
  bool Checked(CheckSetting which) const;
  void SetChecked(CheckSetting which, bool checked);

  // The conversions of the number boxes, applied to the text as it is now.
  int32_t TimeoutSeconds() const;
  int32_t ThreadBudget() const;
  float IntervalSeconds() const;

  // Called after every change, on the changing thread with no lock held (the run loop uses
  // it to wake from an idle wait). Set before concurrent use.
  void SetChangeListener(std::function<void()> listener);

  static std::string DefaultText(TextSetting which);
  static bool DefaultChecked(CheckSetting which);

 private:
  mutable std::mutex mutex_;
  std::array<std::string, static_cast<size_t>(TextSetting::kCount)> texts_;  // guarded by mutex_
  std::array<bool, static_cast<size_t>(CheckSetting::kCount)> checks_{};     // guarded by mutex_
  std::function<void()> changed_;
};

}  // namespace qp
