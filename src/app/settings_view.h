// The monitor settings seen as the main window's settings controls, so the window state walk
// can restore them from the settings file without a window (the headless mode).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/monitor_settings.h"
#include "settings/window_component.h"

namespace qp {

// A window whose components are the number boxes, the condition boxes and the site list
// button, each named as on the main window and reading and writing `settings`.
class SettingsView final : public WindowComponent {
 public:
  explicit SettingsView(MonitorSettings& settings);
  ~SettingsView() override;

  std::string Name() const override;
  ComponentKind Kind() const override { return ComponentKind::kWindow; }
  std::string Tag() const override { return {}; }
  void SetTag(std::string_view) override {}
  void ForEachComponent(const std::function<void(WindowComponent&)>& visit) override;

 private:
  std::vector<std::unique_ptr<WindowComponent>> components_;
};

}  // namespace qp
