#pragma once
// The colours of the desktop chat screens by role, one value for a light and one for a dark
// theme; the theme is dark when the palette's window colour is dark.

#include <QColor>
#include <QPalette>

namespace zt::app {

struct ShellColors {
  bool isDark = false;
  QColor appBackground;
  QColor railBackground;
  QColor listBackground;
  QColor listItemSelected;
  QColor border;
  QColor fieldFill;
  QColor chatBackground;
  QColor chatHeader;
  QColor chatInputBackground;
  QColor textStrong;
  QColor textMuted;
  QColor iconMuted;
  QColor bubbleIncoming;
  QColor bubbleOutgoing;

  static ShellColors of(bool dark);
  static ShellColors forPalette(const QPalette& palette);
};

inline constexpr QRgb kShellAccent = 0xFF07C160;  // selected rail icons, "Online", open emoji
inline constexpr QRgb kShellOffline = 0xFF9CA3AF;
// The accent behind white text and as text on light surfaces: the bright one reads at 2.4:1
// there, this one at 4:1.
inline constexpr QRgb kShellAccentStrong = 0xFF05924A;
inline constexpr QRgb kShellAccentStrongPressed = 0xFF047D3F;
inline constexpr QRgb kShellBadge = 0xFFFF4D4F;

}  // namespace zt::app
