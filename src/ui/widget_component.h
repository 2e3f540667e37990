// Real widgets seen through the component view that the window state walk uses. Texts cross
// here between Qt's strings and the system's GB18030 bytes; a component's tag is its "tag"
// property.
#pragma once

#include <QPointer>
#include <QWidget>

#include "settings/window_component.h"

namespace qp {

// Wraps one widget, not owned. The kind follows the widget's class: push button, line edit,
// check box, radio button, combo box, list widget (a check list box when its items are
// checkable), a top-level widget is the window; anything else is kOther.
class WidgetComponent final : public WindowComponent {
 public:
  explicit WidgetComponent(QWidget* widget) : widget_(widget) {}

  std::string Name() const override;
  ComponentKind Kind() const override;
  std::string Tag() const override;
  void SetTag(std::string_view tag) override;
  std::string Text() const override;
  void SetText(std::string_view text) override;
  bool Checked() const override;
  void SetChecked(bool checked) override;
  std::vector<std::string> Items() const override;
  void SetItems(const std::vector<std::string>& items) override;
  int CurrentIndex() const override;
  void SetCurrentIndex(int index) override;
  std::vector<int> SelectedIndexes() const override;
  void SelectItem(int index) override;
  std::vector<int> TickedIndexes() const override;
  void TickItem(int index) override;
  WindowGeometry Geometry() const override;
  void SetGeometry(const WindowGeometry& geometry) override;
  // Depth first, each widget before its children, in the order they were made.
  void ForEachComponent(const std::function<void(WindowComponent&)>& visit) override;

 private:
  // Null once the widget is gone: a walk that handles events may outlive a closed dialog.
  QPointer<QWidget> widget_;
};

}  // namespace qp
