// The all-sites list's filter box ("筛选框"): a small line edit over the right end of the list's
// header, opened by Ctrl+F, emptied and hidden by Esc or when it is left empty. It takes no room
// while closed, so the form's face stays as it is; every change of its text filters the list.
#pragma once

#include <QLineEdit>

class QAbstractItemView;

namespace qp {

class SiteOrderProxy;

class ListFilterBox final : public QLineEdit {
 public:
  // A hidden child of `view`; `proxy` (the view's model) must outlive it.
  ListFilterBox(QAbstractItemView* view, SiteOrderProxy& proxy);

  // Shows the box with the focus and its text selected, for typing over.
  void Open();
  // Empties the box, which shows every row again, and hides it; the list takes the focus.
  void Close();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Over the right end of the header, whatever size the list has now.
  void Place();

  QAbstractItemView* view_;
};

}  // namespace qp
