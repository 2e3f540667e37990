/*
 * Adapts a live QWidget to the WindowComponent interface by testing its class with qobject_cast on
 * each call. A getter on a widget of the wrong class, or on one already destroyed, returns an
 * empty or default value, and a setter does nothing. The class decides which members mean
 * anything: texts for line edits and combo boxes, checks for buttons, items and indexes for combo
 * boxes and list widgets, ticks for check lists. ForEachComponent walks the descendants with the
 * Walk helper, giving each one a fresh wrapper.
 */
#include "ui/widget_component.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "ui/qt_text.h"

namespace qp {
namespace {

bool Checkable(const QListWidget* list) {
  // A list counts as a check list only by its first item's flags, so an empty list is always a
  // plain list box.
  return list->count() > 0 && (list->item(0)->flags() & Qt::ItemIsUserCheckable);
}

void Walk(QWidget* parent, const std::function<void(WindowComponent&)>& visit) {
  // A copy: a visit may handle events that add or remove widgets.
  const QObjectList children = parent->children();
  for (QObject* child : children) {
    // A guarded pointer: if the visit destroys the widget, it turns null and its children are not
    // walked.
    QPointer<QWidget> widget = qobject_cast<QWidget*>(child);
    // Top-level children, such as dialogs, are separate windows and are skipped together with
    // everything under them.
    if (!widget || widget->isWindow()) continue;
    WidgetComponent component(widget);
    visit(component);
    if (widget) Walk(widget, visit);
  }
}

}  // namespace

std::string WidgetComponent::Name() const {
  return widget_ ? FromQt(widget_->objectName()) : std::string();
}

ComponentKind WidgetComponent::Kind() const {
  QWidget* w = widget_;
  if (!w) return ComponentKind::kOther;
  // Tested before the class checks, so a top-level push button or line edit is still reported as
  // the window.
  if (w->isWindow()) return ComponentKind::kWindow;
  if (qobject_cast<QPushButton*>(w)) return ComponentKind::kButton;
  if (qobject_cast<QLineEdit*>(w)) return ComponentKind::kEditBox;
  if (qobject_cast<QCheckBox*>(w)) return ComponentKind::kCheckBox;
  if (qobject_cast<QRadioButton*>(w)) return ComponentKind::kRadioButton;
  if (qobject_cast<QComboBox*>(w)) return ComponentKind::kComboBox;
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    return Checkable(list) ? ComponentKind::kCheckListBox : ComponentKind::kListBox;
  }
  return ComponentKind::kOther;
}

std::string WidgetComponent::Tag() const {
  return widget_ ? FromQt(widget_->property(kTagProperty).toString()) : std::string();
}

void WidgetComponent::SetTag(std::string_view tag) {
  if (widget_) widget_->setProperty(kTagProperty, ToQt(tag));
}

std::string WidgetComponent::Text() const {
  if (auto* edit = qobject_cast<QLineEdit*>(widget_)) return FromQt(edit->text());
  // Any combo box gives its current text, editable or not, although SetText changes only editable
  // ones.
  if (auto* combo = qobject_cast<QComboBox*>(widget_)) return FromQt(combo->currentText());
  return {};
}

void WidgetComponent::SetText(std::string_view text) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget_)) {
    edit->setText(ToQt(text));
  } else if (auto* combo = qobject_cast<QComboBox*>(widget_); combo && combo->isEditable()) {
    combo->setEditText(ToQt(text));
  }
}

bool WidgetComponent::Checked() const {
  // Any QAbstractButton answers, so push buttons, check boxes and radio buttons all report their
  // checked state. A destroyed widget makes the cast null and the result false.
  auto* button = qobject_cast<QAbstractButton*>(widget_);
  return button && button->isChecked();
}

void WidgetComponent::SetChecked(bool checked) {
  // setChecked tells toggled, never clicked: the click handlers do not run.
  if (auto* button = qobject_cast<QAbstractButton*>(widget_); button && button->isCheckable()) {
    button->setChecked(checked);
  }
}

std::vector<std::string> WidgetComponent::Items() const {
  std::vector<std::string> items;
  if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
    for (int i = 0; i < combo->count(); ++i) items.push_back(FromQt(combo->itemText(i)));
  } else if (auto* list = qobject_cast<QListWidget*>(widget_)) {
    for (int i = 0; i < list->count(); ++i) items.push_back(FromQt(list->item(i)->text()));
  }
  return items;
}

void WidgetComponent::SetItems(const std::vector<std::string>& items) {
  if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
    combo->clear();
    for (const std::string& item : items) combo->addItem(ToQt(item));
  } else if (auto* list = qobject_cast<QListWidget*>(widget_)) {
    // Read before clear, because after clearing there is no first item left to test. The rebuilt
    // rows keep the check box and start unchecked.
    const bool checkable = Checkable(list);
    list->clear();
    for (const std::string& item : items) {
      auto* row = new QListWidgetItem(ToQt(item), list);
      if (checkable) {
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Unchecked);
      }
    }
  }
}

int WidgetComponent::CurrentIndex() const {
  if (auto* combo = qobject_cast<QComboBox*>(widget_)) return combo->currentIndex();
  if (auto* list = qobject_cast<QListWidget*>(widget_)) return list->currentRow();
  return -1;
}

void WidgetComponent::SetCurrentIndex(int index) {
  if (auto* combo = qobject_cast<QComboBox*>(widget_)) {
    // -1 is accepted and clears the current item. Any other index outside 0 to count - 1 is
    // ignored, and the same holds for the list below.
    if (index >= -1 && index < combo->count()) combo->setCurrentIndex(index);
  } else if (auto* list = qobject_cast<QListWidget*>(widget_)) {
    if (index >= -1 && index < list->count()) list->setCurrentRow(index);
  }
}

std::vector<int> WidgetComponent::SelectedIndexes() const {
  std::vector<int> indexes;
  if (auto* list = qobject_cast<QListWidget*>(widget_)) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->isSelected()) indexes.push_back(i);
    }
  }
  return indexes;
}

void WidgetComponent::SelectItem(int index) {
  if (auto* list = qobject_cast<QListWidget*>(widget_); list && index >= 0 &&
                                                        index < list->count()) {
    // Adds to the selection without deselecting other rows; an index out of range is ignored.
    list->item(index)->setSelected(true);
  }
}

std::vector<int> WidgetComponent::TickedIndexes() const {
  std::vector<int> indexes;
  if (auto* list = qobject_cast<QListWidget*>(widget_)) {
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->checkState() == Qt::Checked) indexes.push_back(i);
    }
  }
  return indexes;
}

void WidgetComponent::TickItem(int index) {
  if (auto* list = qobject_cast<QListWidget*>(widget_); list && index >= 0 &&
                                                        index < list->count()) {
    // Only ticks: no member here unticks a row. SetItems is the only path that rebuilds rows
    // unchecked.
    list->item(index)->setCheckState(Qt::Checked);
  }
}

WindowGeometry WidgetComponent::Geometry() const {
  WindowGeometry geometry;
  if (!widget_) return geometry;
  // State codes: 2 for minimised, 3 for maximised, 1 otherwise; minimised wins if both hold.
  geometry.state = widget_->isMinimized() ? 2 : widget_->isMaximized() ? 3 : 1;
  // The normal geometry keeps the restored bounds while the window is maximised or minimised.
  // While it is not yet valid, the current geometry is used.
  const QRect bounds = widget_->normalGeometry().isValid() ? widget_->normalGeometry()
                                                           : widget_->geometry();
  geometry.left = bounds.x();
  geometry.top = bounds.y();
  geometry.width = bounds.width();
  geometry.height = bounds.height();
  return geometry;
}

void WidgetComponent::SetGeometry(const WindowGeometry& geometry) {
  if (!widget_) return;
  // States 2 and 3 ignore the stored bounds. Only state 1, or any other value, places and sizes
  // the widget.
  if (geometry.state == 2) {
    widget_->showMinimized();
  } else if (geometry.state == 3) {
    widget_->showMaximized();
  } else {
    widget_->setGeometry(geometry.left, geometry.top, geometry.width, geometry.height);
  }
}

void WidgetComponent::ForEachComponent(const std::function<void(WindowComponent&)>& visit) {
  // The wrapped widget itself is not visited, only its descendants.
  if (widget_) Walk(widget_, visit);
}

}  // namespace qp
