// Saving and restoring a window's components. Which components take part, and how, follows
// from the name's first word; the name is the key.
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "settings/settings_store.h"
#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {

namespace {

// Pairs a leading name word, written in UTF-8, with the component kind it stands for; KindByName
// converts the word before comparing.
struct KindWord {
  const char* utf8;
  ComponentKind kind;
};

// In the order the name is tested; the first word that begins the name decides.
constexpr std::array<KindWord, 8> kKindWords = {{
    {"按钮", ComponentKind::kButton},
    {"编辑框", ComponentKind::kEditBox},
    {"选择框", ComponentKind::kCheckBox},
    {"单选框", ComponentKind::kRadioButton},
    {"组合框", ComponentKind::kComboBox},
    {"列表框", ComponentKind::kListBox},
    {"选择列表框", ComponentKind::kCheckListBox},
    {"颜色选择器", ComponentKind::kColourPicker},
}};

// Each word is converted afresh on every call and compared byte for byte with the start of the
// name. A word that converts to nothing is passed over, since the empty prefix would match every
// name. No match gives kOther.
ComponentKind KindByName(std::string_view name) {
  for (const KindWord& word : kKindWords) {
    std::string text = LiteralText(word.utf8);
    if (!text.empty() && name.substr(0, text.size()) == text) return word.kind;
  }
  return ComponentKind::kOther;
}

// A secondary property's key is the component's name with a suffix appended, so it never collides
// with the value stored under the bare name.
std::string WithSuffix(std::string_view name, const std::string& suffix) {
  std::string key(name);
  key += suffix;
  return key;
}

// A text taken from bytes ends at its first zero byte.
std::string BytesAsText(std::string bytes) {
  // Example: the bytes a, 0, b come back as a; without any zero byte the value is returned whole.
  size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

// The item list as a byte value: every item followed by a zero byte (items hold none).
std::string ItemsAsBytes(const std::vector<std::string>& items) {
  std::string bytes;
  for (const std::string& item : items) {
    // Cutting each item at its own zero keeps the separator unambiguous: items a, empty and bc
    // become a 0 0 bc 0.
    bytes += BytesAsText(item);
    bytes += '\0';
  }
  return bytes;
}

// Reverses ItemsAsBytes: a 0 0 bc 0 reads back as a, empty, bc, because the final zero ends the
// loop without adding another item. A last item lacking its zero runs to the end, and empty bytes
// give no items.
std::vector<std::string> ItemsFromBytes(std::string_view bytes) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t zero = bytes.find('\0', start);
    if (zero == std::string_view::npos) zero = bytes.size();
    items.emplace_back(bytes.substr(start, zero - start));
    start = zero + 1;
  }
  return items;
}

// Commas and no spaces: 2 and 5 become "2,5". No indexes give the empty text, which
// IndexesFromText reads back as none.
std::string IndexText(const std::vector<int>& indexes) {
  std::string text;
  for (int index : indexes) {
    if (!text.empty()) text += ',';
    text += DecimalText(index);
  }
  return text;
}

// Each non-empty part between commas, read as an integer.
std::vector<int> IndexesFromText(std::string_view text) {
  std::vector<int> indexes;
  size_t start = 0;
  // Running while start equals the size still reads the part after the last comma. "2,,5" gives 2
  // and 5, and a trimmed non-empty part without digits reads as 0 through ReadInteger.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = text.substr(start, comma - start);
    if (!TrimSpaces(part).empty()) indexes.push_back(ReadInteger(part));
    start = comma + 1;
  }
  return indexes;
}

// A stored number as an index or coordinate; what does not fit an int becomes -1.
int AsInt(double number) {
  // The range test runs on the double before the cast, since casting a non-finite or out-of-range
  // double to int is undefined. Values inside are truncated toward zero, so 3.7 gives 3.
  if (!std::isfinite(number) || number < std::numeric_limits<int>::min() ||
      number > std::numeric_limits<int>::max()) {
    return -1;
  }
  return static_cast<int>(number);
}

int64_t AsColour(double number) {
  // The bound 9.0e15 lies below 2^53, the range in which a double holds every integer exactly.
  // Numbers within it are truncated toward zero; all others become 0.
  if (!std::isfinite(number) || std::fabs(number) > 9.0e15) return 0;
  return static_cast<int64_t>(number);
}

}  // namespace

// Mode 0 saves and any other mode restores; an empty section keeps the current one. A non-null
// components list replaces the walk over window, and its null entries are skipped. Each visit
// calls HandlePendingEvents first, then drops unnamed components and names found in skipNames by
// exact comparison.
void SettingsStore::SaveRestoreWindow(WindowComponent& window, int mode, std::string_view section,
                                      const std::vector<WindowComponent*>* components,
                                      const std::vector<std::string>& skipNames,
                                      bool withComboItems, bool withComboText) {
  if (!section.empty()) SetSection(section);
  bool save = mode == 0;
  auto visit = [&](WindowComponent& component) {
    HandlePendingEvents();
    std::string name = component.Name();
    if (name.empty()) return;
    for (const std::string& skip : skipNames) {
      if (skip == name) return;
    }
    ComponentKind kind = KindByName(name);
    // A name that promises a kind the component does not have: its properties would be read
    // through the wrong handler, so it is left alone.
    if (kind == ComponentKind::kOther || component.Kind() != kind) return;
    SaveOrRestore(component, save, withComboItems, withComboText);
  };
  if (components != nullptr) {
    for (WindowComponent* component : *components) {
      if (component != nullptr) visit(*component);
    }
  } else {
    window.ForEachComponent(visit);
  }
}

// One tag word turns storing off for the component. Another makes button tags and edit-box texts
// byte values, cut at their first zero byte on restore, and changes nothing for other kinds. Combo
// boxes always store their selection, and add items and typed text only when asked.
void SettingsStore::SaveOrRestore(WindowComponent& component, bool save, bool withComboItems,
                                  bool withComboText) {
  std::string tag = component.Tag();
  if (tag == QP_T("禁止保存")) return;
  bool bytesMode = tag == QP_T("字节集方式");
  switch (component.Kind()) {
    case ComponentKind::kButton:
      save ? SaveButtonTag(component, bytesMode) : RestoreButtonTag(component, bytesMode);
      break;
    case ComponentKind::kEditBox:
      save ? SaveEditBox(component, bytesMode) : RestoreEditBox(component, bytesMode);
      break;
    case ComponentKind::kCheckBox:
      save ? SaveCheckBox(component) : RestoreCheckBox(component);
      break;
    case ComponentKind::kRadioButton:
      save ? SaveRadioButton(component) : RestoreRadioButton(component);
      break;
    case ComponentKind::kComboBox:
      save ? SaveComboSelection(component) : RestoreComboSelection(component);
      if (withComboItems) save ? SaveComboItems(component) : RestoreComboItems(component);
      if (withComboText) save ? SaveComboText(component) : RestoreComboText(component);
      break;
    case ComponentKind::kListBox:
      save ? SaveListBox(component) : RestoreListBox(component);
      break;
    case ComponentKind::kCheckListBox:
      save ? SaveCheckListBox(component) : RestoreCheckListBox(component);
      break;
    case ComponentKind::kColourPicker:
      save ? SaveColourPicker(component) : RestoreColourPicker(component);
      break;
    default:
      break;
  }
}

// Keyed by the item's text, not a name, so items with equal text share one value; SaveOrRestore
// has no case that dispatches here.
void SettingsStore::SaveMenuItem(WindowComponent& item) { WriteBool(item.Text(), item.Checked()); }

void SettingsStore::RestoreMenuItem(WindowComponent& item) {
  item.SetChecked(ReadBool(item.Text(), item.Checked()));
}

void SettingsStore::SaveCheckBox(WindowComponent& box) { WriteBool(box.Name(), box.Checked()); }

void SettingsStore::RestoreCheckBox(WindowComponent& box) {
  box.SetChecked(ReadBool(box.Name(), box.Checked()));
}

void SettingsStore::SaveEditBox(WindowComponent& box, bool bytesMode) {
  bytesMode ? WriteBytes(box.Name(), box.Text()) : WriteText(box.Name(), box.Text());
}

void SettingsStore::RestoreEditBox(WindowComponent& box, bool bytesMode) {
  // The present text is taken before SetText and handed to the read as its default.
  std::string present = box.Text();
  box.SetText(bytesMode ? BytesAsText(ReadBytes(box.Name(), present))
                        : ReadText(box.Name(), present));
}

// Items go under the bare name as zero-separated bytes. With withSelection, the current index is
// stored as a number and the ticks as comma text, each under its own suffixed key.
void SettingsStore::SaveCheckListBox(WindowComponent& box, bool withSelection) {
  std::string name = box.Name();
  WriteBytes(name, ItemsAsBytes(box.Items()));
  if (!withSelection) return;
  WriteNumber(WithSuffix(name, QP_T(".选中")), box.CurrentIndex());
  WriteText(WithSuffix(name, QP_T(".打勾")), IndexText(box.TickedIndexes()));
}

void SettingsStore::RestoreCheckListBox(WindowComponent& box, bool withSelection) {
  std::string name = box.Name();
  // Ticks are captured before SetItems replaces the list, so the tick default describes the box as
  // the restore found it; RestoreListBox does the same with its selection.
  std::string presentTicks = IndexText(box.TickedIndexes());
  box.SetItems(ItemsFromBytes(ReadBytes(name, ItemsAsBytes(box.Items()))));
  if (!withSelection) return;
  // A stored index that is non-finite or outside int reaches SetCurrentIndex as -1.
  box.SetCurrentIndex(AsInt(ReadNumber(WithSuffix(name, QP_T(".选中")), box.CurrentIndex())));
  for (int index : IndexesFromText(ReadText(WithSuffix(name, QP_T(".打勾")), presentTicks))) {
    box.TickItem(index);
  }
}

void SettingsStore::SaveComboItems(WindowComponent& box) {
  WriteBytes(WithSuffix(box.Name(), QP_T(".列表")), ItemsAsBytes(box.Items()));
}

void SettingsStore::RestoreComboItems(WindowComponent& box) {
  std::string key = WithSuffix(box.Name(), QP_T(".列表"));
  box.SetItems(ItemsFromBytes(ReadBytes(key, ItemsAsBytes(box.Items()))));
}

void SettingsStore::SaveListBox(WindowComponent& box, bool withSelection) {
  std::string name = box.Name();
  WriteBytes(name, ItemsAsBytes(box.Items()));
  // A list box stores all selected indexes as comma text, where the check list box stores one
  // current index.
  if (withSelection) WriteText(WithSuffix(name, QP_T(".选中")), IndexText(box.SelectedIndexes()));
}

void SettingsStore::RestoreListBox(WindowComponent& box, bool withSelection) {
  std::string name = box.Name();
  std::string presentSelection = IndexText(box.SelectedIndexes());
  box.SetItems(ItemsFromBytes(ReadBytes(name, ItemsAsBytes(box.Items()))));
  if (!withSelection) return;
  for (int index : IndexesFromText(ReadText(WithSuffix(name, QP_T(".选中")), presentSelection))) {
    box.SelectItem(index);
  }
}

void SettingsStore::SaveComboSelection(WindowComponent& box) {
  WriteNumber(box.Name(), box.CurrentIndex());
}

void SettingsStore::RestoreComboSelection(WindowComponent& box) {
  box.SetCurrentIndex(AsInt(ReadNumber(box.Name(), box.CurrentIndex())));
}

void SettingsStore::SaveComboText(WindowComponent& box) {
  WriteText(WithSuffix(box.Name(), QP_T(".内容")), box.Text());
}

void SettingsStore::RestoreComboText(WindowComponent& box) {
  std::string key = WithSuffix(box.Name(), QP_T(".内容"));
  box.SetText(ReadText(key, box.Text()));
}

void SettingsStore::SaveButtonTag(WindowComponent& button, bool bytesMode) {
  std::string key = WithSuffix(button.Name(), QP_T(".标记"));
  bytesMode ? WriteBytes(key, button.Tag()) : WriteText(key, button.Tag());
}

void SettingsStore::RestoreButtonTag(WindowComponent& button, bool bytesMode) {
  std::string key = WithSuffix(button.Name(), QP_T(".标记"));
  std::string present = button.Tag();
  button.SetTag(bytesMode ? BytesAsText(ReadBytes(key, present)) : ReadText(key, present));
}

void SettingsStore::SaveColourPicker(WindowComponent& picker) {
  // The int64 colour travels as a double and comes back through AsColour, which gives 0 for
  // unusable numbers.
  WriteNumber(picker.Name(), static_cast<double>(picker.Colour()));
}

void SettingsStore::RestoreColourPicker(WindowComponent& picker) {
  picker.SetColour(AsColour(ReadNumber(picker.Name(), static_cast<double>(picker.Colour()))));
}

void SettingsStore::SaveRadioButton(WindowComponent& button) {
  WriteBool(button.Name(), button.Checked());
}

void SettingsStore::RestoreRadioButton(WindowComponent& button) {
  button.SetChecked(ReadBool(button.Name(), button.Checked()));
}

namespace {

// Geometry gets its own section: the given one, or a fixed default when empty, plus a suffix. Both
// geometry methods leave that section selected afterwards.
std::string GeometrySection(std::string_view section) {
  std::string name = section.empty() ? QP_T("主界面") : std::string(section);
  name += QP_T(".尺寸");
  return name;
}

}  // namespace

void SettingsStore::SaveWindowGeometry(WindowComponent& window, std::string_view section) {
  SetSection(GeometrySection(section));
  WindowGeometry geometry = window.Geometry();
  WriteNumber(QP_T("位置"), geometry.state);
  // A state above 1 writes only the state key; the four coordinate keys are not written.
  if (geometry.state > 1) return;
  WriteNumber(QP_T("左边"), geometry.left);
  WriteNumber(QP_T("顶边"), geometry.top);
  WriteNumber(QP_T("宽度"), geometry.width);
  WriteNumber(QP_T("高度"), geometry.height);
}

void SettingsStore::RestoreWindowGeometry(WindowComponent& window, std::string_view section) {
  SetSection(GeometrySection(section));
  WindowGeometry geometry = window.Geometry();
  geometry.state = AsInt(ReadNumber(QP_T("位置"), geometry.state));
  // A restored state of 1 or less, including -1 from AsInt, also reads the coordinates. For state
  // 2, the window's present left, top, width and height go to SetGeometry along with the new
  // state.
  if (geometry.state <= 1) {
    geometry.left = AsInt(ReadNumber(QP_T("左边"), geometry.left));
    geometry.top = AsInt(ReadNumber(QP_T("顶边"), geometry.top));
    geometry.width = AsInt(ReadNumber(QP_T("宽度"), geometry.width));
    geometry.height = AsInt(ReadNumber(QP_T("高度"), geometry.height));
  }
  window.SetGeometry(geometry);
}

}  // namespace qp
