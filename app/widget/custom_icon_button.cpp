/*
 * Builds a flat, icon-only tool button around one callback and sizes it from the icon plus fixed
 * padding.
 */
#include "app/widget/custom_icon_button.h"

namespace zt::app {

namespace {

constexpr int kPaddingX = 8;
constexpr int kPaddingY = 16;

}  // namespace

CustomIconButton::CustomIconButton(const QIcon& icon, std::function<void()> onPressed,
                                   QWidget* parent)
    : QToolButton(parent) {
  setIcon(icon);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  // An empty function would throw when called, so it disables the button and is not connected.
  setEnabled(static_cast<bool>(onPressed));
  if (onPressed) connect(this, &QToolButton::clicked, this, [onPressed] { onPressed(); });
}

// A 24 by 24 icon gives 40 by 56.
QSize CustomIconButton::sizeHint() const {
  return {iconSize().width() + 2 * kPaddingX, iconSize().height() + 2 * kPaddingY};
}

}  // namespace zt::app
