/*
 * Shows a cell's whole text as its tooltip when the item view's text rectangle is too narrow for
 * it, and otherwise leaves the tooltip to the base delegate.
 */
#include "ui/cut_cell_tooltip.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

namespace qp {

bool CutCellTooltip::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                               const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event != nullptr && view != nullptr && event->type() == QEvent::ToolTip && index.isValid()) {
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    const QRect room =
        view->style()->subElementRect(QStyle::SE_ItemViewItemText, &shown, view);
    // Measured on the option filled for this index, so font and text are the drawn ones; the
    // model's own tooltip follows after a blank line unless it repeats the text.
    if (shown.fontMetrics.horizontalAdvance(shown.text) > room.width()) {
      QString tip = shown.text;
      const QString own = index.data(Qt::ToolTipRole).toString();
      if (!own.isEmpty() && own != tip) tip += "\n\n" + own;
      QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace qp
