#include "ui/list_filter_box.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>
#include <algorithm>

#include "text/literal.h"
#include "ui/qt_text.h"
#include "ui/site_order.h"

namespace qp {
namespace {

constexpr int kBoxWidth = 180;

}  // namespace

ListFilterBox::ListFilterBox(QAbstractItemView* view, SiteOrderProxy& proxy)
    : QLineEdit(view), view_(view) {
  setObjectName(QString::fromUtf8("筛选框"));
  setPlaceholderText(ToQt(QP_T("筛选：地址或状态")));
  setClearButtonEnabled(true);
  hide();
  // The typed text becomes a system text once here; the rows are compared in their own bytes.
  connect(this, &QLineEdit::textChanged, this,
          [&proxy](const QString& text) { proxy.FilterBy(FromQt(text)); });
  if (auto* tree = qobject_cast<QTreeView*>(view)) tree->header()->installEventFilter(this);
}

void ListFilterBox::Open() {
  Place();
  show();
  raise();
  setFocus(Qt::ShortcutFocusReason);
  selectAll();
}

void ListFilterBox::Close() {
  clear();
  hide();
  view_->setFocus(Qt::OtherFocusReason);
}

void ListFilterBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Close();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void ListFilterBox::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A box left empty has nothing to show; one with a text stays as the sign that rows are
  // hidden. The clear button's own click keeps the focus, so it is no leaving.
  if (text().isEmpty() && isVisible() && event->reason() != Qt::PopupFocusReason) hide();
}

bool ListFilterBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) Place();
  return QLineEdit::eventFilter(watched, event);
}

void ListFilterBox::Place() {
  auto* tree = qobject_cast<QTreeView*>(view_);
  if (tree == nullptr) return;
  const QRect header = tree->header()->geometry();
  const int height = std::max(header.height() - 2, 18);
  setGeometry(header.right() - kBoxWidth, header.top() + 1, kBoxWidth, height);
}

}  // namespace qp
