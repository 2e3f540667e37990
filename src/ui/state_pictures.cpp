#include "ui/state_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qp {
namespace {

QPixmap Blank() {
  QPixmap pixmap(kStatePictureSize, kStatePictureSize);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPixmap Disc(const QColor& fill, bool tick) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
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
  return pixmap;
}

QPixmap Arrow() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1e, 0x6f, 0xd9));
  QPolygonF shape;
  shape << QPointF(3, 9) << QPointF(12, 9) << QPointF(12, 4) << QPointF(21, 12)
        << QPointF(12, 20) << QPointF(12, 15) << QPointF(3, 15);
  p.drawPolygon(shape);
  return pixmap;
}

}  // namespace

std::array<QIcon, 3> MakeStatePictures() {
  return {QIcon(Disc(QColor(0x2e, 0xa0, 0x43), true)), QIcon(Disc(QColor(0xd9, 0x33, 0x2b), false)),
          QIcon(Arrow())};
}

}  // namespace qp
