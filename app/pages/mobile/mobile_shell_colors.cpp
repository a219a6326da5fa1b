/*
 * Keeps a light and a dark value for each colour role of the narrow screens, switches sets when
 * the palette's brightness changes, and maps the roles onto the desktop ones for shared widgets.
 */
#include "app/pages/mobile/mobile_shell_colors.h"

#include <QEvent>

namespace zt::app {

MobileShellColors MobileShellColors::of(bool dark) {
  // Values are 0xAARRGGBB, with the light one first.
  auto pick = [dark](QRgb light, QRgb darkValue) {
    return QColor::fromRgba(dark ? darkValue : light);
  };
  MobileShellColors c;
  c.isDark = dark;
  c.appBackground = pick(0xFFF2F3F5, 0xFF111315);
  c.surface = pick(0xFFFFFFFF, 0xFF1C1E21);
  c.header = pick(0xFFF7F7F8, 0xFF1E2024);
  c.fieldFill = pick(0xFFEFF0F2, 0xFF2A2D32);
  c.border = pick(0xFFE5E7EB, 0xFF2C2F34);
  c.textMuted = pick(0xFF6B7280, 0xFF9CA3AF);
  c.textStrong = pick(0xFF111827, 0xFFF3F4F6);
  c.avatarBackground = pick(0xFFDBEAFE, 0xFF1E3A5F);
  c.avatarForeground = pick(0xFF1E3A8A, 0xFFBFDBFE);
  c.profileAvatarBackground = pick(0xFF3B82F6, 0xFF2563EB);
  c.contactAvatarBackground = pick(0xFFD1FAE5, 0xFF9FE3C0);
  return c;
}

bool MobileShellColors::followPalette(const QEvent* event, const QPalette& palette) {
  if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange)
    return false;
  const bool dark = ShellColors::forPalette(palette).isDark;
  // A change from one dark palette to another is no change here, so callers do not restyle for it.
  if (dark == isDark) return false;
  *this = of(dark);
  return true;
}

ShellColors MobileShellColors::asShellColors() const {
  // Starts from the desktop set of the same brightness, so roles not overwritten below keep their
  // desktop colours.
  ShellColors s = ShellColors::of(isDark);
  s.appBackground = appBackground;
  s.listBackground = surface;
  s.border = border;
  s.fieldFill = fieldFill;
  s.chatHeader = header;
  s.chatInputBackground = header;
  s.textStrong = textStrong;
  s.textMuted = textMuted;
  s.bubbleIncoming = surface;
  return s;
}

}  // namespace zt::app
