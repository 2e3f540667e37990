// The status-code picker: a pop-up menu of every row of the status table beside the code box;
// the chosen row's code goes in at the caret, with "|" added where needed.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QLineEdit;
class QMenu;
class QStyle;
class QPoint;
class QAction;

namespace qp {

// What replaces the selection of the code box when `menuText` (a status table row, "code|
// description") is chosen with the caret (or the selection start) at character `caret` of `text`:
// the code, with "|" in front unless the caret is at the start or after a "|", and "|" behind
// unless the caret is at the end or before a "|". Characters are counted as CharAt counts them.
std::string StatusCodeInsertion(std::string_view text, int32_t caret, std::string_view menuText);

// The number of characters of `text`, counted as CharAt counts them.
int32_t CharacterCount(std::string_view text);

// Shows the menu for the code box it is given; UI thread. The box is not owned and must
// outlive the picker.
class StatusCodePicker final : public QObject {
  Q_OBJECT

 public:
  explicit StatusCodePicker(QLineEdit* codes, QObject* parent = nullptr);
  ~StatusCodePicker() override;

  // Builds a fresh menu of the 42 rows (the previous one is dropped) and pops it up at `where`;
  // returns once it has been chosen from or dismissed.
  void Show(const QPoint& where);
  // The menu of the last Show, null before the first. Its actions carry their row number
  // (1..42) as data.
  QMenu* Menu() const { return menu_.get(); }
  // Inserts the code of the menu row `menuText` at the caret of the box, as a choice does.
  void Insert(const QString& menuText);
  // The right click on the picker's button: the code box becomes empty.
  void Clear();

 private:
  void Chosen(QAction* action);

  QLineEdit* codes_;
  std::unique_ptr<QStyle> menuStyle_;  // before menu_, which uses it, so it goes after it
  std::unique_ptr<QMenu> menu_;
};

}  // namespace qp
