#pragma once
// Shows a video renderer's newest frame scaled to fit inside the view with its aspect kept,
// not mirrored, drawn without smoothing. With a maximum zoom above 1 the wheel zooms around
// the pointer and a drag pans the zoomed picture.

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "platform/qt/media/video_frame_sink.h"

namespace zt::app {

class VideoFrameView : public QWidget {
  Q_OBJECT
 public:
  explicit VideoFrameView(QWidget* parent = nullptr);

  // Follows the sink's frames; nullptr shows nothing. The sink is not owned.
  void setSink(platform::qt::VideoFrameSink* sink);
  platform::qt::VideoFrameSink* sink() const { return _sink; }
  // 1 keeps the picture fixed.
  void setMaximumZoom(double maximum);
  double maximumZoom() const { return _maxZoom; }
  double zoom() const { return _zoom; }
  // Clamped to 1..maximum; `anchor` (view coordinates) stays over the same picture point.
  void setZoom(double zoom, QPointF anchor);
  void setZoom(double zoom) { setZoom(zoom, rect().center()); }
  QPointF pan() const { return _pan; }

  // Where the frame is drawn now (empty before the first frame).
  QRectF frameRect() const;
  QImage currentFrame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRectF fittedRect() const;
  void clampPan();

  QPointer<platform::qt::VideoFrameSink> _sink;
  QMetaObject::Connection _connection;
  double _maxZoom = 1.0;
  double _zoom = 1.0;
  QPointF _pan;
  std::optional<QPointF> _dragFrom;
};

}  // namespace zt::app
