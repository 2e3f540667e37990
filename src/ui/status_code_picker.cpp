#include "ui/status_code_picker.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>

#include "text/gbk_text.h"
#include "text/literal.h"
#include "text/status_codes.h"
#include "text/text_between.h"
#include "ui/qt_text.h"

namespace qp {

int32_t CharacterCount(std::string_view text) {
  int32_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    const bool pair = IsLeadByte(text[i]) || (text[i] == '\r' && i + 1 < text.size() &&
                                              text[i + 1] == '\n');
    i += pair ? 2 : 1;
  }
  return count;
}

std::string StatusCodeInsertion(std::string_view text, int32_t caret, std::string_view menuText) {
  const std::string before = CharAt(text, caret);
  const std::string after = CharAt(text, caret + 1);
  std::string insertion;
  if (!before.empty() && before != "|" && caret > 0) insertion += '|';
  insertion += TextBetween(menuText, "", "|");
  if (!after.empty() && after != "|") insertion += '|';
  return insertion;
}

namespace {

// 42 rows are taller than a small screen. Some styles then wrap the menu into columns, which
// reads as broken; a menu that scrolls, as long menus do on the desktop, keeps one column.
class ScrollingMenuStyle final : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_Menu_Scrollable) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

StatusCodePicker::StatusCodePicker(QLineEdit* codes, QObject* parent)
    : QObject(parent), codes_(codes), menuStyle_(std::make_unique<ScrollingMenuStyle>()) {}

StatusCodePicker::~StatusCodePicker() = default;

void StatusCodePicker::Show(const QPoint& where) {
  menu_ = std::make_unique<QMenu>(ToQt(QP_T("状态码列表")));
  menu_->setObjectName(QStringLiteral("状态码列表"));
  menu_->setStyle(menuStyle_.get());
  int number = 1;
  for (const std::string& row : StatusTableRows()) {
    QAction* action = menu_->addAction(ToQt(row));
    action->setData(number++);
  }
  connect(menu_.get(), &QMenu::triggered, this, &StatusCodePicker::Chosen);
  menu_->exec(where);
}

void StatusCodePicker::Chosen(QAction* action) {
  if (!action) return;
  // The row number finds the row itself: the text of an action is the menu's to change.
  const int number = action->data().toInt();
  const std::vector<std::string>& rows = StatusTableRows();
  if (number < 1 || number > static_cast<int>(rows.size())) return;
  Insert(ToQt(rows[number - 1]));
}

void StatusCodePicker::Insert(const QString& menuText) {
  const std::string row = FromQt(menuText);
  if (row.empty()) return;
  const QString shown = codes_->text();
  const int start = codes_->hasSelectedText() ? codes_->selectionStart() : codes_->cursorPosition();
  const int32_t caret = CharacterCount(FromQt(shown.left(start)));
  // insert() replaces the selection, or inserts at the caret when nothing is selected.
  codes_->insert(ToQt(StatusCodeInsertion(FromQt(shown), caret, row)));
  codes_->setFocus();
}

void StatusCodePicker::Clear() { codes_->setText(QString()); }

}  // namespace qp
