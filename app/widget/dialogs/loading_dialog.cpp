/*
 * Turns a ring by a repeating timer that advances the angle and asks for a repaint, until finish()
 * stops it and accepts the dialog.
 */
#include "app/widget/dialogs/loading_dialog.h"

#include <QCloseEvent>
#include <QPainter>
#include <QTimer>

namespace zt::app {

namespace {

constexpr int kSide = 72;
constexpr int kRing = 36;
constexpr int kStepMs = 16;

}  // namespace

LoadingDialog::LoadingDialog(QWidget* parent) : QDialog(parent), _timer(new QTimer(this)) {
  setObjectName(QStringLiteral("loadingDialog"));
  setModal(true);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setFixedSize(kSide, kSide);
  connect(_timer, &QTimer::timeout, this, [this] {
    // 8 degrees every 16 ms makes 45 steps, so a turn takes about 720 ms.
    _angle = (_angle + 8) % 360;
    update();
  });
  _timer->start(kStepMs);
}

void LoadingDialog::finish() {
  // Set before done(), because closing may deliver a close event that closeEvent would otherwise
  // ignore.
  _finishing = true;
  _timer->stop();
  QDialog::done(QDialog::Accepted);
}

void LoadingDialog::closeEvent(QCloseEvent* event) {
  if (_finishing) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

void LoadingDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap));
  const QRectF ring((width() - kRing) / 2.0, (height() - kRing) / 2.0, kRing, kRing);
  // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus sign turns the ring
  // clockwise.
  painter.drawArc(ring, -_angle * 16, 270 * 16);
}

}  // namespace zt::app
