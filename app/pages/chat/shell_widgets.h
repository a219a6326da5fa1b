#pragma once
// Small pieces every chat screen builds with: translated text, a filled background, a round
// avatar as a pixmap and the back button of pushed pages.

#include <QColor>
#include <QPixmap>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

class QPushButton;
class QToolButton;
class QWidget;

namespace zt::app {

inline QString tr8(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The widget's window and base colours, filled behind it.
void fillBackground(QWidget* widget, QColor color);
// A round avatar of the given side, sharp on high-density screens.
QPixmap roundAvatarPixmap(const QString& label, const std::optional<std::string>& base64,
                          QColor background, QColor foreground, int side);
QToolButton* backButton(QWidget* parent);
// The theme's primary colours, for the button that answers yes.
void makePrimary(QPushButton* button);

}  // namespace zt::app
