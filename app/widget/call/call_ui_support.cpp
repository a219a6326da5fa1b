/*
 * Gives the call views a shared logger, a choice between Chinese and English texts, and a card
 * that paints its own dark background. The frame is translucent and paintEvent fills only a
 * rounded shape, so what lies behind shows at the corners.
 */
#include "app/widget/call/call_ui_support.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

constexpr int kCardRadius = 12;
const QColor kCardColor(0xEE1F2937);

}  // namespace

const common::Logger& callUiLogger() {
  static const common::Logger logger("Zentrove.CallUI");
  return logger;
}

bool callUiInChinese() {
  // Read anew on each call, so a changed locale shows when a view next builds its texts.
  return LocaleSettings::instance().currentLocale() == AppLocale::zhCn;
}

CallCard::CallCard(QWidget* parent) : QFrame(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Set here in full: a host's style sheet must not reach the card's own widgets.
  setStyleSheet(QStringLiteral(
      "QLabel { color: white; background: transparent; }"
      "QPushButton { color: white; background: transparent; border: none; padding: 4px 10px; }"
      "QPushButton:hover { background: rgba(255,255,255,30); border-radius: 6px; }"
      "QPushButton#filled { background: #16A34A; border-radius: 6px; }"
      "QToolButton { color: white; background: transparent; border: 1px solid #6B7280;"
      " border-radius: 10px; padding: 3px 10px; }"
      "QToolButton::menu-indicator { image: none; }"));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  setMaximumWidth(kCallCardMaxWidth);
}

// The height is what the content asks for; a parent, if there is one, sets the width. A parent 400
// wide gives 384, one 800 wide gives 560, and one narrower than the margin gives 0.
QSize CallCard::sizeHint() const {
  QSize hint = QFrame::sizeHint();
  if (parentWidget())
    hint.setWidth(std::clamp(parentWidget()->width() - kCallCardMargin, 0, kCallCardMaxWidth));
  return hint;
}

void CallCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
  painter.fillPath(path, kCardColor);
}

}  // namespace zt::app
