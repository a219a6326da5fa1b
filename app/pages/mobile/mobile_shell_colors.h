#pragma once
// The colours of the narrow chat screens by role, light or dark by the theme's brightness.

#include <QColor>
#include <QPalette>

class QEvent;

#include "app/pages/chat/shell_colors.h"

namespace zt::app {

struct MobileShellColors {
  bool isDark = false;
  QColor appBackground;
  QColor surface;  // tab headers, rows, the profile card, the bottom bar, incoming bubbles
  QColor header;   // header and input area of the conversation page
  QColor fieldFill;
  QColor border;
  QColor textMuted;
  QColor textStrong;
  QColor avatarBackground;
  QColor avatarForeground;
  QColor profileAvatarBackground;  // behind the white initial of the Me card
  QColor contactAvatarBackground;

  static MobileShellColors of(bool dark);
  // After a palette change: whether the theme's brightness differs from these colours'; if so
  // they become the other set.
  bool followPalette(const QEvent* event, const QPalette& palette);
  // The desktop roles the shared list rows and conversation pane read, in these colours.
  ShellColors asShellColors() const;
};

inline constexpr QRgb kContactAvatarForeground = 0xFF146838;

}  // namespace zt::app
