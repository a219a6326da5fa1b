#pragma once
// A determinate horizontal bar, at least 10 px high, in the primary colour, clipped to a
// rounded rectangle. A paint function for delegates and a widget for pages.

#include <QColor>
#include <QWidget>

class QPainter;

namespace zt::app {

inline constexpr int kProgressBarMinHeight = 10;

void paintCustomProgressBar(QPainter& painter, const QRectF& rect, double value, double radius,
                            const QColor& primary, const QColor& track);

class CustomProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit CustomProgressBar(double borderRadius, QWidget* parent = nullptr);
  void setValue(double value);  // clamped to 0..1
  double value() const { return _value; }
  QSize sizeHint() const override { return {100, kProgressBarMinHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double _radius;
  double _value = 0;
};

}  // namespace zt::app
