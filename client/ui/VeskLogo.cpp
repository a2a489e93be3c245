/*
 * Draws the logo from shapes on a 100 by 100 grid, scaled to the requested size, and gathers
 * several sizes into one icon.
 */
#include "VeskLogo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QImage vesklogoimage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // At size 32 the factor is 0.32, so the 96-unit tile is 30.72 pixels wide.
  p.scale(size / 100.0, size / 100.0);

  // Tile.
  QLinearGradient tile(0, 0, 0, 100);
  tile.setColorAt(0, QColor(0x2E, 0x86, 0xDE));
  tile.setColorAt(1, QColor(0x1B, 0x4F, 0x9C));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(2, 2, 96, 96), 20, 20);

  // Speech bubble with its tail at the lower left.
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(16, 18, 68, 50), 16, 16);
  QPainterPath tail;
  tail.moveTo(28, 60);
  tail.lineTo(22, 84);
  tail.lineTo(46, 66);
  tail.closeSubpath();
  p.setBrush(Qt::white);
  // United into one outline, so the overlap of bubble and tail is filled too.
  p.drawPath(bubble.united(tail));

  // Care cross.
  p.setBrush(QColor(0x27, 0xAE, 0x60));
  p.drawRoundedRect(QRectF(44, 28, 12, 30), 2, 2);
  p.drawRoundedRect(QRectF(35, 37, 30, 12), 2, 2);
  p.end();
  return image;
}

QPixmap vesklogo(int size) { return QPixmap::fromImage(vesklogoimage(size)); }

QIcon vesklogoicon() {
  QIcon icon;
  // Drawn anew at each size, which keeps small icons sharper than shrinking a large one.
  for (int size : kVeskLogoSizes) icon.addPixmap(vesklogo(size));
  return icon;
}
