/*
 * Paints the newest frame of a sink and lets the user zoom and pan it. The sink's signal only
 * schedules a repaint; paintEvent() then pulls the latest frame, so frames arriving faster than
 * repaints are skipped. The state is _zoom and _pan, the offset of the picture's centre from the
 * view's centre, and frameRect() turns both into the drawing area. Wheel and drag change them and
 * then call clampPan(), which keeps the picture from leaving the view.
 */
#include "app/widget/call/video_frame_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/qt/media/video_frame_sink.h"

namespace zt::app {

namespace {

// One wheel notch (120 units) zooms by this factor.
constexpr double kZoomPerNotch = 1.25;

}  // namespace

// Qt does not clear the background of an opaque widget, so paintEvent() has to fill the whole area
// itself.
VideoFrameView::VideoFrameView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoFrameView::setSink(platform::qt::VideoFrameSink* sink) {
  if (_sink == sink) return;
  // Without this the former sink would go on triggering repaints. Zoom and pan are kept across a
  // change of sink.
  disconnect(_connection);
  _sink = sink;
  if (sink)
    _connection = connect(sink, &platform::qt::VideoFrameSink::frameChanged, this,
                          qOverload<>(&QWidget::update));
  update();
}

void VideoFrameView::setMaximumZoom(double maximum) {
  _maxZoom = std::max(1.0, maximum);
  // Applies the new limit to the current zoom: at zoom 4, a maximum of 3 brings it down to 3.
  setZoom(_zoom);
}

QImage VideoFrameView::currentFrame() const {
  return _sink ? _sink->latestFrame() : QImage();
}

QRectF VideoFrameView::fittedRect() const {
  const QImage frame = currentFrame();
  if (frame.isNull() || width() <= 0 || height() <= 0) return {};
  QSizeF size = frame.size();
  size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
  // Centres the picture: a 1920 x 1080 frame in an 800 x 600 view becomes 800 x 450 at (0, 75).
  return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

QRectF VideoFrameView::frameRect() const {
  const QRectF fitted = fittedRect();
  if (fitted.isEmpty()) return fitted;
  // Zoomed around the view's centre, then moved by the pan.
  const QPointF centre = QRectF(rect()).center();
  // For that 800 x 450 picture at zoom 2 without pan, the corner moves to (-400, -150) and the
  // size becomes 1600 x 900.
  return QRectF(centre + (fitted.topLeft() - centre) * _zoom + _pan, fitted.size() * _zoom);
}

void VideoFrameView::clampPan() {
  // The zoomed picture may move until its edge meets the view's edge, no further.
  const QRectF fitted = fittedRect();
  // At zoom 2 the 1600 x 900 picture in an 800 x 600 view may shift by 400 sideways and 150 up or
  // down. At zoom 1, or without a frame, both limits are 0 and the pan returns to the centre.
  const double spareX = std::max(0.0, (fitted.width() * _zoom - width()) / 2);
  const double spareY = std::max(0.0, (fitted.height() * _zoom - height()) / 2);
  _pan.setX(std::clamp(_pan.x(), -spareX, spareX));
  _pan.setY(std::clamp(_pan.y(), -spareY, spareY));
}

// The distance from the picture's centre to the anchor grows by next / _zoom, and the pan makes up
// for it. With the anchor 200 right of the centre and no pan, going from 1 to 2 gives a pan of 200
// - 200 * 2 = -200.
void VideoFrameView::setZoom(double zoom, QPointF anchor) {
  const double next = std::clamp(zoom, 1.0, _maxZoom);
  const QPointF centre = QRectF(rect()).center();
  // Keep the picture point under the anchor where it is.
  _pan = anchor - centre - (anchor - centre - _pan) * (next / _zoom);
  // Stored after the pan is computed, which needs the old zoom, and before clampPan(), which needs
  // the new one. Near an edge the clamp wins over keeping the anchor in place.
  _zoom = next;
  clampPan();
  update();
}

void VideoFrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const QImage frame = currentFrame();
  if (frame.isNull()) return;
  // Low filter quality: the frame is drawn as it is, scaled without smoothing.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(frameRect(), frame);
}

void VideoFrameView::wheelEvent(QWheelEvent* event) {
  // A fixed picture leaves the wheel to the base class, which ignores the event so that a parent
  // can use it.
  if (_maxZoom <= 1.0) return QWidget::wheelEvent(event);
  const double notches = event->angleDelta().y() / 120.0;
  // Two notches multiply the zoom by 1.25 * 1.25 = 1.5625; a negative count shrinks it by the same
  // steps.
  setZoom(_zoom * std::pow(kZoomPerNotch, notches), event->position());
  event->accept();
}

void VideoFrameView::mousePressEvent(QMouseEvent* event) {
  // At zoom 1 there is nothing to pan, so the press goes on to the parent widget.
  if (_zoom > 1.0 && event->button() == Qt::LeftButton) {
    _dragFrom = event->position();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void VideoFrameView::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragFrom) return QWidget::mouseMoveEvent(event);
  _pan += event->position() - *_dragFrom;
  // The start point advances even when the clamp swallows the movement, so the picture follows at
  // once when the pointer turns back at an edge.
  _dragFrom = event->position();
  clampPan();
  update();
  event->accept();
}

void VideoFrameView::mouseReleaseEvent(QMouseEvent* event) {
  if (!_dragFrom) return QWidget::mouseReleaseEvent(event);
  _dragFrom.reset();
  event->accept();
}

}  // namespace zt::app
