/*
 * Paints a vector picture from coordinates that are fractions of the edge length, so one routine
 * serves every size, and the icon gathers separately drawn renderings instead of scaling one.
 */
#include "platform/qt/brand/logo_image.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zt::platform::qt {

QImage zentroveLogoImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QLinearGradient fill(0, 0, s, s);
  fill.setColorAt(0, QColor(0x26, 0xA6, 0x9A));
  fill.setColorAt(1, QColor(0x00, 0x79, 0x6B));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // At size 100 the square runs from 4 to 96 with a corner radius of 22, leaving a transparent
  // margin around it.
  p.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.22 * s, 0.22 * s);

  QPainterPath plane;
  plane.moveTo(0.22 * s, 0.50 * s);
  plane.lineTo(0.78 * s, 0.26 * s);
  plane.lineTo(0.60 * s, 0.78 * s);
  plane.lineTo(0.49 * s, 0.58 * s);
  plane.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(plane);
  // Starts at the plane's inner notch and overlaps it, so it has to be painted after the plane.
  QPainterPath fold;
  fold.moveTo(0.49 * s, 0.58 * s);
  fold.lineTo(0.78 * s, 0.26 * s);
  fold.lineTo(0.44 * s, 0.70 * s);
  fold.closeSubpath();
  p.setBrush(QColor(0xD0, 0xF0, 0xEC));
  p.drawPath(fold);
  return image;
}

QIcon zentroveLogoIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addPixmap(QPixmap::fromImage(zentroveLogoImage(size)));
  }
  return icon;
}

}  // namespace zt::platform::qt
