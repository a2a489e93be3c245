#include "VeskLogoPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QPixmap vesklogopicture(int side) {
  QPixmap picture(side, side);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(side / 100.0, side / 100.0);

  // Rounded square, deep teal to blue.
  QLinearGradient back(0, 0, 100, 100);
  back.setColorAt(0, QColor(0x13, 0x8D, 0x90));
  back.setColorAt(1, QColor(0x1F, 0x4E, 0x9C));
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawRoundedRect(QRectF(4, 4, 92, 92), 20, 20);

  // White speech bubble with its tail at the lower left.
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(17, 18, 66, 50), 16, 16);
  QPainterPath tail;
  tail.moveTo(28, 62);
  tail.lineTo(24, 82);
  tail.lineTo(46, 66);
  tail.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(bubble.united(tail));

  // The care cross inside the bubble.
  p.setBrush(QColor(0xD6, 0x33, 0x3A));
  p.drawRoundedRect(QRectF(44, 27, 12, 32), 3, 3);
  p.drawRoundedRect(QRectF(34, 37, 32, 12), 3, 3);
  return picture;
}
