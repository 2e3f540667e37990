/*
 * Turns a left-button drag into wanted strip tops: the press stores the grab offset, each move
 * reports the pointer's parent y less that offset, and the release clears it and signals the end.
 */
#include "ui/split_strip.h"

#include <QMouseEvent>

namespace qp {

SplitStrip::SplitStrip(QWidget* parent, std::function<void(int)> moved,
                       std::function<void()> released)
    : QWidget(parent), moved_(std::move(moved)), released_(std::move(released)) {
  setObjectName(QStringLiteral("列表分割条"));
  setCursor(Qt::SplitVCursor);
}

void SplitStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  grabOffset_ = static_cast<int>(event->position().y());
}

void SplitStrip::mouseMoveEvent(QMouseEvent* event) {
  if (grabOffset_ < 0) return;
  // Grabbed 3 pixels down with the pointer at parent y 200, the wanted top is 197.
  const int top = mapToParent(event->position().toPoint()).y() - grabOffset_;
  if (moved_) moved_(top);
}

void SplitStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (grabOffset_ < 0 || event->button() != Qt::LeftButton) return;
  grabOffset_ = -1;
  if (released_) released_();
}

}  // namespace qp
