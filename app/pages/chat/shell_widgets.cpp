/*
 * Supplies palette fills, avatar pixmaps and button styling as free functions that keep no state
 * between calls.
 */
#include "app/pages/chat/shell_widgets.h"

#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "app/pages/chat/conversation_list_model.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

// Both roles are set because plain widgets paint with Window and item views or text fields with
// Base. Without auto-fill a plain child widget would not paint the colour.
void fillBackground(QWidget* widget, QColor color) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, color);
  p.setColor(QPalette::Base, color);
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

QPixmap roundAvatarPixmap(const QString& label, const std::optional<std::string>& base64,
                          QColor background, QColor foreground, int side) {
  QPixmap avatar(side * 2, side * 2);  // drawn at twice the size
  avatar.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is changed and returned.
    QPainter p(&avatar);
    paintRoundAvatar(&p, QRect(0, 0, side * 2, side * 2), label, base64, background, foreground);
  }
  // A side of 40 gives 80 by 80 pixels, shown at 40 by 40 logical units.
  avatar.setDevicePixelRatio(2);
  return avatar;
}

QToolButton* backButton(QWidget* parent) {
  auto* back = new QToolButton(parent);
  back->setObjectName(QStringLiteral("backButton"));
  back->setAutoRaise(true);
  back->setFixedSize(34, 34);
  back->setIconSize(QSize(18, 18));
  back->setIcon(shellIcon(ShellIcon::back, QColor(0xFF374151), 18));
  return back;
}

// The colours are read from the palette once, so a later theme change needs another call. name()
// yields #rrggbb, which leaves out any alpha.
void makePrimary(QPushButton* button) {
  const QPalette p = button->palette();
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                       "border-radius: 6px; padding: 6px 16px; }"
                                       "QPushButton:disabled { background: %3; }")
                            .arg(p.color(QPalette::Highlight).name(),
                                 p.color(QPalette::HighlightedText).name(),
                                 p.color(QPalette::Mid).name()));
}

}  // namespace zt::app
