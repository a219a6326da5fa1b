/*
 * Draws the bar as a translucent track with a solid part over it, both inside one rounded clip.
 * The widget stores a clamped value and paints through the same free function that delegates call
 * with their own painter and colours.
 */
#include "app/widget/custom_progress_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace zt::app {

void paintCustomProgressBar(QPainter& painter, const QRectF& rect, double value, double radius,
                            const QColor& primary, const QColor& track) {
  // The painter may belong to a delegate, so its clip and render hint are put back at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(rect, radius, radius);
  painter.setClipPath(clip);
  painter.fillRect(rect, track);
  // Clamped again for direct callers; 0.25 of a 200 px bar fills 50 px.
  const double fraction = std::clamp(value, 0.0, 1.0);
  painter.fillRect(QRectF(rect.left(), rect.top(), rect.width() * fraction, rect.height()),
                   primary);
  painter.restore();
}

CustomProgressBar::CustomProgressBar(double borderRadius, QWidget* parent)
    : QWidget(parent), _radius(borderRadius) {
  setMinimumHeight(kProgressBarMinHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CustomProgressBar::setValue(double value) {
  _value = std::clamp(value, 0.0, 1.0);
  update();
}

void CustomProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor primary = palette().color(QPalette::Highlight);
  QColor track = primary;
  track.setAlphaF(0.2);
  paintCustomProgressBar(painter, QRectF(rect()), _value, _radius, primary, track);
}

}  // namespace zt::app
