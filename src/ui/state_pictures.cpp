/*
 * Draws the row-state icons in code. Private helpers paint either a coloured disc with a white
 * tick or cross, or a blue arrow, on a 24-unit canvas. DrawnIcon renders any such painter callback
 * into one icon holding 1x, 2x and 3x pixmaps.
 */
#include "ui/state_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qp {
namespace {

void Disc(QPainter& p, const QColor& fill, bool tick) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // The disc sits 1 unit inside the 24-unit square on every side, leaving room for its antialiased
  // edge.
  p.drawEllipse(QRectF(1, 1, 22, 22));
  QPen mark(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(mark);
  p.setBrush(Qt::NoBrush);
  if (tick) {
    QPainterPath path;
    path.moveTo(6.5, 12.5);
    path.lineTo(10.5, 16.5);
    path.lineTo(17.5, 8);
    p.drawPath(path);
  } else {
    p.drawLine(QPointF(8, 8), QPointF(16, 16));
    p.drawLine(QPointF(16, 8), QPointF(8, 16));
  }
}

void Arrow(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1e, 0x6f, 0xd9));
  QPolygonF shape;
  shape << QPointF(3, 9) << QPointF(12, 9) << QPointF(12, 4) << QPointF(21, 12)
        << QPointF(12, 20) << QPointF(12, 15) << QPointF(3, 15);
  p.drawPolygon(shape);
}

}  // namespace

QIcon DrawnIcon(QSize size, const std::function<void(QPainter&)>& draw, const QColor& fill) {
  QIcon icon;
  for (int scale : {1, 2, 3}) {
    QPixmap pixmap(size * scale);
    // With this ratio the painter keeps logical coordinates, so the same 24-unit drawing fills a
    // 48- or 72-pixel pixmap.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(fill);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

std::array<QIcon, 3> MakeStatePictures() {
  const QSize size(kStatePictureSize, kStatePictureSize);
  return {DrawnIcon(size, [](QPainter& p) { Disc(p, QColor(0x2e, 0xa0, 0x43), true); }),
          DrawnIcon(size, [](QPainter& p) { Disc(p, QColor(0xd9, 0x33, 0x2b), false); }),
          DrawnIcon(size, [](QPainter& p) { Arrow(p); })};
}

}  // namespace qp
