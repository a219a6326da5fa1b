/*
 * Builds the chat screens' colour set from pairs of light and dark values, with the theme either
 * given or judged from a palette.
 */
#include "app/pages/chat/shell_colors.h"

namespace zt::app {

ShellColors ShellColors::of(bool dark) {
  // The values are 0xAARRGGBB and fromRgba keeps the alpha byte, so the leading FF makes each
  // colour opaque.
  auto pick = [dark](QRgb light, QRgb darkValue) {
    return QColor::fromRgba(dark ? darkValue : light);
  };
  ShellColors c;
  c.isDark = dark;
  c.appBackground = pick(0xFFF3F4F6, 0xFF111315);
  c.railBackground = pick(0xFFE9EAEC, 0xFF1A1C1F);
  c.listBackground = pick(0xFFF7F7F8, 0xFF1E2024);
  c.listItemSelected = pick(0xFFDCDEE2, 0xFF2E3238);
  c.border = pick(0xFFE1E3E6, 0xFF2C2F34);
  c.fieldFill = pick(0xFFE8E9EC, 0xFF2A2D32);
  c.chatBackground = pick(0xFFEDEDED, 0xFF16181B);
  c.chatHeader = pick(0xFFF5F5F5, 0xFF1E2024);
  c.chatInputBackground = pick(0xFFF7F7F7, 0xFF1C1E21);
  c.textStrong = pick(0xFF111827, 0xFFF3F4F6);
  c.textMuted = pick(0xFF6B7280, 0xFF9CA3AF);
  c.iconMuted = pick(0xFF8A8F98, 0xFF7C828C);
  c.bubbleIncoming = pick(0xFFFFFFFF, 0xFF2B2E33);
  c.bubbleOutgoing = pick(0xFF95EC69, 0xFF2F7A47);
  return c;
}

ShellColors ShellColors::forPalette(const QPalette& palette) {
  // Lightness runs from 0 to 255 and 128 itself counts as light. A window of 0xFF111315 has about
  // 19 and gives the dark set.
  return of(palette.color(QPalette::Window).lightness() < 128);
}

}  // namespace zt::app
