/*
 * Presents MonitorSettings as a tree of WindowComponents. Each view holds a reference to the
 * settings and forwards its text, check state or tag to one setting, so a walk over the components
 * reads and writes the settings directly, without any copy. SettingsView creates the nine boxes
 * and the site list button once and hands them to ForEachComponent's visitor in that order. The
 * settings must outlive the view, because each component keeps only a reference.
 */
#include "app/settings_view.h"

#include "text/literal.h"

namespace qp {
namespace {

class EditBoxView final : public WindowComponent {
 public:
  EditBoxView(MonitorSettings& s, std::string name, TextSetting which)
      : settings_(s), name_(std::move(name)), which_(which) {}
  std::string Name() const override { return name_; }
  ComponentKind Kind() const override { return ComponentKind::kEditBox; }
  // The boxes have no tag of their own: reading one gives an empty string, and restoring one does
  // nothing.
  std::string Tag() const override { return {}; }
  void SetTag(std::string_view) override {}
  // The text is read from the settings on every call, so the box always shows the current value.
  std::string Text() const override { return settings_.Text(which_); }
  void SetText(std::string_view text) override { settings_.SetText(which_, text); }

 private:
  MonitorSettings& settings_;
  std::string name_;
  TextSetting which_;
};

class CheckBoxView final : public WindowComponent {
 public:
  CheckBoxView(MonitorSettings& s, std::string name, CheckSetting which)
      : settings_(s), name_(std::move(name)), which_(which) {}
  std::string Name() const override { return name_; }
  ComponentKind Kind() const override { return ComponentKind::kCheckBox; }
  std::string Tag() const override { return {}; }
  void SetTag(std::string_view) override {}
  bool Checked() const override { return settings_.Checked(which_); }
  void SetChecked(bool checked) override { settings_.SetChecked(which_, checked); }

 private:
  MonitorSettings& settings_;
  std::string name_;
  CheckSetting which_;
};

// The site list lives in the tag of 按钮输入网站列表.
class SiteListButtonView final : public WindowComponent {
 public:
  explicit SiteListButtonView(MonitorSettings& s) : settings_(s) {}
  // The name is fixed, so there is only one such button per view.
  std::string Name() const override { return QP_T("按钮输入网站列表"); }
  ComponentKind Kind() const override { return ComponentKind::kButton; }
  std::string Tag() const override { return settings_.Text(TextSetting::kSiteList); }
  // The tag becomes the site list setting's text, which is how the walk restores the list.
  void SetTag(std::string_view tag) override { settings_.SetText(TextSetting::kSiteList, tag); }

 private:
  MonitorSettings& settings_;
};

}  // namespace

// Names must match the main window's controls, since the walk finds the settings under those
// names.
SettingsView::SettingsView(MonitorSettings& s) {
  auto edit = [&](const std::string& name, TextSetting which) {
    components_.push_back(std::make_unique<EditBoxView>(s, name, which));
  };
  auto check = [&](const std::string& name, CheckSetting which) {
    components_.push_back(std::make_unique<CheckBoxView>(s, name, which));
  };
  edit(QP_T("编辑框超时秒"), TextSetting::kTimeout);
  edit(QP_T("编辑框线程数"), TextSetting::kThreads);
  edit(QP_T("编辑框间隔秒"), TextSetting::kInterval);
  check(QP_T("选择框按状态码"), CheckSetting::kByStatus);
  edit(QP_T("编辑框状态码"), TextSetting::kStatusCodes);
  check(QP_T("选择框取反状态码"), CheckSetting::kInvertStatus);
  check(QP_T("选择框按网页内容"), CheckSetting::kByContent);
  edit(QP_T("编辑框网页内容"), TextSetting::kContent);
  check(QP_T("选择框取反网页内容"), CheckSetting::kInvertContent);
  components_.push_back(std::make_unique<SiteListButtonView>(s));
}

SettingsView::~SettingsView() = default;

std::string SettingsView::Name() const { return QP_T("主界面"); }

// Visits the components in the order the constructor added them, giving the visitor mutable access
// to each one.
void SettingsView::ForEachComponent(const std::function<void(WindowComponent&)>& visit) {
  for (auto& c : components_) visit(*c);
}

}  // namespace qp
