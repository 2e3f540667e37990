// The strip between the two report lists: dragged up or down, it moves the split between them.
// UI thread only.
#pragma once

#include <QWidget>
#include <functional>

namespace qp {

class SplitStrip final : public QWidget {
 public:
  // `moved` gets the strip's wanted top, in its parent's coordinates, while it is dragged;
  // `released` once the drag ends.
  SplitStrip(QWidget* parent, std::function<void(int top)> moved,
             std::function<void()> released);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(int)> moved_;
  std::function<void()> released_;
  int grabOffset_ = -1;  // where in the strip it was taken; -1 when not dragged
};

}  // namespace qp
