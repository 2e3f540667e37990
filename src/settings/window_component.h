// The view of a window and its components that the window state walk needs, so the walk runs
// against real widgets (an adapter over QWidget) and against plain objects in tests alike.
//
// Every text is the system's GB18030 bytes: an adapter converts from and to the toolkit's own
// strings at its edge. Which properties a component has depends on its kind; the defaults below
// say "has nothing" (empty text, no mark, no items, index -1) and ignore a change, so an
// adapter overrides only what its kind has. All calls come from the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// What a component really is. The walk picks the handler by the name's first word and then
// requires the matching kind here, so a component named like an edit box that is something else
// is passed over instead of being read through the wrong properties.
enum class ComponentKind {
  kOther,  // labels, group boxes, pictures, report lists, timers: never saved
  kWindow,
  kButton,
  kEditBox,
  kCheckBox,
  kRadioButton,
  kComboBox,
  kListBox,
  kCheckListBox,
  kColourPicker,
  kMenuItem,
};

// Window placement. `state`: 1 normal, 2 minimised, 3 maximised; the four numbers are the
// normal-state bounds in screen pixels.
struct WindowGeometry {
  int state = 1;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class WindowComponent {
 public:
  virtual ~WindowComponent() = default;

  // The component's name ("编辑框超时秒"); empty for an unnamed one, which is never saved.
  virtual std::string Name() const = 0;
  virtual ComponentKind Kind() const = 0;

  // The free text every component carries. A button keeps its saved value here.
  virtual std::string Tag() const = 0;
  virtual void SetTag(std::string_view tag) = 0;

  // Edit box: its content. Combo box: its edit text. Menu item: its caption.
  virtual std::string Text() const { return {}; }
  virtual void SetText(std::string_view /*text*/) {}

  // Check box, radio button, menu item. Setting the mark must not run the click handler.
  virtual bool Checked() const { return false; }
  virtual void SetChecked(bool /*checked*/) {}

  // Combo box, list box, check list box: the item texts in display order. Items never hold a
  // zero byte (a text ends at its first zero byte).
  virtual std::vector<std::string> Items() const { return {}; }
  virtual void SetItems(const std::vector<std::string>& /*items*/) {}

  // Combo box: the selected item. Check list box: the current item. -1 for none.
  virtual int CurrentIndex() const { return -1; }
  virtual void SetCurrentIndex(int /*index*/) {}

  // List box: the selected items, ascending. SelectItem adds one item to the selection and
  // leaves the others as they are; an index out of range is ignored.
  virtual std::vector<int> SelectedIndexes() const { return {}; }
  virtual void SelectItem(int /*index*/) {}

  // Check list box: the ticked items, ascending. TickItem ticks one more; out of range ignored.
  virtual std::vector<int> TickedIndexes() const { return {}; }
  virtual void TickItem(int /*index*/) {}

  // Colour picker: the chosen colour as 0xBBGGRR.
  virtual int64_t Colour() const { return 0; }
  virtual void SetColour(int64_t /*colour*/) {}

  // Window: its placement. SetGeometry applies the state and, for state 1, moves and sizes the
  // window to the bounds in one step.
  virtual WindowGeometry Geometry() const { return {}; }
  virtual void SetGeometry(const WindowGeometry& /*geometry*/) {}

  // Window: calls `visit` for every component it holds, those inside containers included, in
  // the order of the window's component list. The reference is valid only during the call, so
  // an adapter may wrap each child in a temporary. `visit` may handle pending events.
  virtual void ForEachComponent(const std::function<void(WindowComponent&)>& /*visit*/) {}
};

}  // namespace qp
