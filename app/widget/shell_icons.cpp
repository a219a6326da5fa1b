/*
 * Draws line icons from strokes and curves instead of loading pictures. shellIcon prepares a
 * transparent pixmap at double size and a pen in the wanted colour, then draw adds the shape in
 * units of a 24 x 24 grid, so the same figures serve at different sizes. The order matters
 * afterwards: painting ends, direction arrows are mirrored for a right-to-left layout, and the
 * device pixel ratio is set last. Nothing is cached: each call paints a new icon.
 */
#include "app/widget/shell_icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace zt::app {

namespace {

void draw(QPainter& p, ShellIcon icon, double s) {
  // For an icon of 24, s is 48 and u is 2, so R(3, 4, 18, 13) becomes a rectangle at (6, 8) of 36
  // x 26 pixmap pixels.
  const double u = s / 24.0;  // drawn on a 24-unit grid
  auto R = [u](double x, double y, double w, double h) {
    return QRectF(x * u, y * u, w * u, h * u);
  };
  auto P = [u](double x, double y) { return QPointF(x * u, y * u); };
  // There is no default: a new icon needs its own case here, or shellIcon returns a blank,
  // transparent picture.
  switch (icon) {
    case ShellIcon::chats: {
      QPainterPath path;
      path.addRoundedRect(R(3, 4, 18, 13), 4 * u, 4 * u);
      p.drawPath(path);
      p.drawLine(P(8, 17), P(6, 21));
      p.drawLine(P(6, 21), P(12, 17));
      break;
    }
    case ShellIcon::contacts:
    case ShellIcon::person:
      p.drawEllipse(R(8, 3, 8, 8));
      // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so 0
      // to 180 * 16 is the upper half. The rectangle runs down to 27, past the grid, but the
      // visible half ends at its middle, y = 20.
      p.drawArc(R(4, 13, 16, 14), 0, 180 * 16);
      break;
    case ShellIcon::folder: {
      QPainterPath path;
      path.moveTo(P(3, 6));
      path.lineTo(P(9, 6));
      path.lineTo(P(11, 8));
      path.lineTo(P(21, 8));
      path.lineTo(P(21, 19));
      path.lineTo(P(3, 19));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case ShellIcon::settings:
      p.drawEllipse(R(9, 9, 6, 6));
      for (int i = 0; i < 8; ++i) {
        // Eight rays, 45 degrees apart, run from radius 5.5 to 9 around the centre (12, 12); the
        // first goes from (17.5, 12) to (21, 12).
        const double a = i * M_PI / 4;
        p.drawLine(P(12 + 5.5 * std::cos(a), 12 + 5.5 * std::sin(a)),
                   P(12 + 9 * std::cos(a), 12 + 9 * std::sin(a)));
      }
      p.drawEllipse(R(5.5, 5.5, 13, 13));
      break;
    case ShellIcon::search:
      p.drawEllipse(R(4, 4, 12, 12));
      p.drawLine(P(14.5, 14.5), P(20, 20));
      break;
    case ShellIcon::close:
    case ShellIcon::cross:
      p.drawLine(P(6, 6), P(18, 18));
      p.drawLine(P(18, 6), P(6, 18));
      break;
    case ShellIcon::call: {
      QPainterPath path;
      path.moveTo(P(6, 3));
      path.lineTo(P(9, 8));
      path.lineTo(P(7.5, 10));
      path.quadTo(P(10, 15), P(14, 16.5));
      path.lineTo(P(16, 15));
      path.lineTo(P(21, 18));
      path.quadTo(P(19, 22), P(15, 21));
      path.quadTo(P(5, 17), P(3, 7));
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
    case ShellIcon::more:
      // The pen is 2 units wide, so an outline of radius 1 closes up into a solid dot of radius 2.
      for (double x : {6.0, 12.0, 18.0}) p.drawEllipse(R(x - 1, 11, 2, 2));
      break;
    case ShellIcon::emoji:
      p.drawEllipse(R(3, 3, 18, 18));
      // A point takes the pen's width and round cap, which makes each eye a dot 2 units across.
      p.drawPoint(P(9, 10));
      p.drawPoint(P(15, 10));
      // From 200 degrees, 140 more pass the lowest point at 270 and end at 340: a smile.
      p.drawArc(R(7.5, 9, 9, 8), 200 * 16, 140 * 16);
      break;
    case ShellIcon::attach: {
      QPainterPath path;
      path.moveTo(P(3, 7));
      path.lineTo(P(9, 7));
      path.lineTo(P(11, 9));
      path.lineTo(P(19, 9));
      path.lineTo(P(19, 11));
      path.moveTo(P(3, 7));
      path.lineTo(P(3, 19));
      path.lineTo(P(18, 19));
      path.lineTo(P(21, 12));
      path.lineTo(P(6, 12));
      path.lineTo(P(3, 19));
      p.drawPath(path);
      break;
    }
    case ShellIcon::refresh: {
      // The arc leaves the sector from 0 to 60 degrees open. At 60 degrees it starts at about
      // (15.5, 5.9), where the two strokes of the arrowhead meet.
      p.drawArc(R(5, 5, 14, 14), 60 * 16, 300 * 16);
      p.drawLine(P(15.5, 5.9), P(19, 5));
      p.drawLine(P(15.5, 5.9), P(16.5, 9.2));
      break;
    }
    case ShellIcon::groupAdd:
      p.drawEllipse(R(5, 4, 7, 7));
      p.drawArc(R(2, 13, 13, 12), 0, 180 * 16);
      p.drawLine(P(18, 7), P(18, 15));
      p.drawLine(P(14, 11), P(22, 11));
      break;
    case ShellIcon::document: {
      QPainterPath path;
      path.moveTo(P(6, 3));
      path.lineTo(P(14, 3));
      path.lineTo(P(19, 8));
      path.lineTo(P(19, 21));
      path.lineTo(P(6, 21));
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(P(14, 3), P(14, 8));
      p.drawLine(P(14, 8), P(19, 8));
      break;
    }
    case ShellIcon::check:
      p.drawEllipse(R(3, 3, 18, 18));
      p.drawLine(P(8, 12), P(11, 15));
      p.drawLine(P(11, 15), P(16.5, 9));
      break;
    case ShellIcon::back:
      p.drawLine(P(5, 12), P(19, 12));
      p.drawLine(P(5, 12), P(11, 6));
      p.drawLine(P(5, 12), P(11, 18));
      break;
    case ShellIcon::send: {
      QPainterPath path;
      path.moveTo(P(3, 11));
      path.lineTo(P(21, 3));
      path.lineTo(P(14, 21));
      path.lineTo(P(11, 13));
      path.closeSubpath();
      p.drawPath(path);
      p.drawLine(P(11, 13), P(21, 3));
      break;
    }
    case ShellIcon::chevron:
      p.drawLine(P(9, 5), P(16, 12));
      p.drawLine(P(16, 12), P(9, 19));
      break;
    case ShellIcon::plusCircle:
      p.drawEllipse(R(3, 3, 18, 18));
      p.drawLine(P(12, 7.5), P(12, 16.5));
      p.drawLine(P(7.5, 12), P(16.5, 12));
      break;
    case ShellIcon::image: {
      p.drawRoundedRect(R(3, 4, 18, 16), 2 * u, 2 * u);
      QPainterPath hills;
      hills.moveTo(P(5, 18));
      hills.lineTo(P(10, 11));
      hills.lineTo(P(13, 15));
      hills.lineTo(P(15, 13));
      hills.lineTo(P(19, 18));
      p.drawPath(hills);
      p.drawEllipse(R(14, 7, 3, 3));
      break;
    }
    case ShellIcon::movie:
      p.drawRoundedRect(R(3, 5, 18, 14), 2 * u, 2 * u);
      for (double x : {7.0, 12.0, 17.0}) {
        p.drawLine(P(x, 5), P(x - 1.5, 8.5));
      }
      p.drawLine(P(3, 8.5), P(21, 8.5));
      break;
    case ShellIcon::subject:
      for (double y : {6.0, 10.0, 14.0}) p.drawLine(P(4, y), P(20, y));
      p.drawLine(P(4, 18), P(14, 18));
      break;
    case ShellIcon::android:
      // The arc's rectangle is centred on y = 12, so the half dome ends on the top edge of the
      // body.
      p.drawArc(R(5, 6, 14, 12), 0, 180 * 16);
      p.drawLine(P(5, 12), P(19, 12));
      p.drawRect(R(5, 12, 14, 7));
      p.drawLine(P(8, 7), P(6.5, 4.5));
      p.drawLine(P(16, 7), P(17.5, 4.5));
      break;
    case ShellIcon::pencil:
      p.drawLine(P(5, 19), P(17, 7));
      p.drawLine(P(15, 5), P(19, 9));
      p.drawLine(P(5, 19), P(4, 20));
      break;
    case ShellIcon::bulb:
      p.drawEllipse(R(6, 3, 12, 12));
      p.drawLine(P(10, 15), P(10, 19));
      p.drawLine(P(14, 15), P(14, 19));
      p.drawLine(P(10, 21), P(14, 21));
      break;
    case ShellIcon::undo:
      // A negative start begins at the bottom; 210 degrees counterclockwise go up the right side
      // and over the top to 120 degrees, leaving the left open.
      p.drawArc(R(5, 6, 14, 13), -90 * 16, 210 * 16);
      p.drawLine(P(6, 9), P(5, 5));
      p.drawLine(P(6, 9), P(10, 9.5));
      break;
    case ShellIcon::contactCard:
      p.drawRoundedRect(R(3, 5, 18, 14), 2 * u, 2 * u);
      p.drawEllipse(R(6, 8, 5, 5));
      p.drawArc(R(5, 13.5, 7, 6), 0, 180 * 16);
      p.drawLine(P(14, 10), P(18, 10));
      p.drawLine(P(14, 14), P(18, 14));
      break;
    case ShellIcon::smartphone:
      p.drawRoundedRect(R(7, 2, 10, 20), 2 * u, 2 * u);
      p.drawLine(P(11, 19), P(13, 19));
      break;
    case ShellIcon::computer:
      p.drawRoundedRect(R(3, 4, 18, 12), 1.5 * u, 1.5 * u);
      p.drawLine(P(12, 16), P(12, 20));
      p.drawLine(P(8, 20), P(16, 20));
      break;
    case ShellIcon::globe:
      p.drawEllipse(R(3, 3, 18, 18));
      p.drawEllipse(R(8, 3, 8, 18));
      p.drawLine(P(3, 12), P(21, 12));
      break;
    case ShellIcon::terminal:
      p.drawRoundedRect(R(3, 4, 18, 16), 2 * u, 2 * u);
      p.drawLine(P(7, 9), P(10, 12));
      p.drawLine(P(10, 12), P(7, 15));
      p.drawLine(P(12, 15), P(17, 15));
      break;
    case ShellIcon::server:
      p.drawRoundedRect(R(4, 3, 16, 8), 1.5 * u, 1.5 * u);
      p.drawRoundedRect(R(4, 13, 16, 8), 1.5 * u, 1.5 * u);
      p.drawPoint(P(8, 7));
      p.drawPoint(P(8, 17));
      break;
    case ShellIcon::playCircle: {
      p.drawEllipse(R(3, 3, 18, 18));
      QPainterPath play;
      play.moveTo(P(10, 8));
      play.lineTo(P(16, 12));
      play.lineTo(P(10, 16));
      play.closeSubpath();
      p.drawPath(play);
      break;
    }
  }
}

// Arrows that point back, forward or to the send direction turn with a right-to-left layout.
bool pointsAlongTheLine(ShellIcon icon) {
  // Undo and refresh are left out, so they turn the same way in both layouts.
  return icon == ShellIcon::back || icon == ShellIcon::send || icon == ShellIcon::chevron;
}

}  // namespace

QIcon shellIcon(ShellIcon icon, QColor color, int size) {
  QPixmap pixmap(size * 2, size * 2);  // drawn at twice the size for sharp edges
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The width is a twelfth of the pixmap, 2 of the 24 grid units: for size 24 that is 4 pixmap
  // pixels, seen as 2.
  QPen pen(color, size * 2 / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  draw(p, icon, size * 2);
  // The painter must let go of the pixmap before it is read and replaced below.
  p.end();
  if (pointsAlongTheLine(icon) && QGuiApplication::isRightToLeft()) {
    pixmap = QPixmap::fromImage(pixmap.toImage().mirrored(true, false));
  }
  // Set only now, because a painter on a pixmap with ratio 2 works in logical units, and the
  // shape, sized for 48 pixels, would spread over 96.
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

}  // namespace zt::app
