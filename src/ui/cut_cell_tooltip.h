// The report lists' cells, drawn as ever; a cell whose text is cut ("…") shows the whole text as
// its tooltip, ahead of the tooltip the model gives the cell (the reason column's).
#pragma once

#include <QStyledItemDelegate>

namespace qp {

class CutCellTooltip final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

}  // namespace qp
