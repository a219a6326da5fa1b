/*
 * Turns a colour mode, a brightness and a language tag into the colours, font and button padding
 * that Qt widgets use. A seed colour goes through tone() to become a scheme, and getTheme() adds
 * the field fill and the font. palette() and styleSheet() only read the finished theme, so both
 * have to be taken again when the mode, brightness or language changes. effectiveBrightness()
 * settles the brightness beforehand, with oled counted as dark.
 */
#include "app/widget/theme/app_theme.h"

#include <algorithm>

namespace zt::app {

namespace {

// Keeps the seed's hue, sets the lightness outright (0 is black, 1 is white) and only scales the
// saturation. The teal seed has saturation 1, so a scale of 0.7 gives 0.7. Qt reports hue -1 for a
// grey seed; the 0 used instead does not show, since the saturation is 0 too. The seed's alpha is
// dropped and the result is opaque.
QColor tone(QColor seed, double lightness, double saturationScale = 1.0) {
  const double hue = seed.hslHueF() < 0 ? 0 : seed.hslHueF();
  const double saturation = std::clamp(seed.hslSaturationF() * saturationScale, 0.0, 1.0);
  return QColor::fromHslF(static_cast<float>(hue), static_cast<float>(saturation),
                          static_cast<float>(lightness));
}

}  // namespace

// Both branches fill every field, the optional ones too. Text and ground swap ends of the
// lightness scale: light has a primary at 0.30 under white text, dark one at 0.65 under text at
// 0.15. A tone changed on one side of such a pair needs its partner checked for contrast. The
// error colour is fixed and does not follow the seed.
ColorScheme schemeFromSeed(QColor seed, Brightness brightness) {
  ColorScheme s;
  s.brightness = brightness;
  if (brightness == Brightness::light) {
    s.primary = tone(seed, 0.30);
    s.onPrimary = Qt::white;
    s.primaryContainer = tone(seed, 0.85, 0.7);
    s.onPrimaryContainer = tone(seed, 0.10);
    s.secondary = tone(seed, 0.35, 0.25);
    s.onSecondary = Qt::white;
    s.secondaryContainer = tone(seed, 0.88, 0.3);
    s.surface = tone(seed, 0.975, 0.2);
    s.onSurface = tone(seed, 0.10, 0.1);
    s.onSurfaceVariant = tone(seed, 0.28, 0.1);
    s.surfaceContainer = tone(seed, 0.93, 0.15);
    s.outline = tone(seed, 0.50, 0.1);
    s.error = QColor(0xBA, 0x1A, 0x1A);
  } else {
    s.primary = tone(seed, 0.65, 0.8);
    s.onPrimary = tone(seed, 0.15);
    s.primaryContainer = tone(seed, 0.25, 0.8);
    s.onPrimaryContainer = tone(seed, 0.88, 0.7);
    s.secondary = tone(seed, 0.75, 0.25);
    s.onSecondary = tone(seed, 0.15, 0.25);
    s.secondaryContainer = tone(seed, 0.27, 0.25);
    s.surface = tone(seed, 0.07, 0.15);
    s.onSurface = tone(seed, 0.89, 0.1);
    s.onSurfaceVariant = tone(seed, 0.76, 0.1);
    s.surfaceContainer = tone(seed, 0.12, 0.15);
    s.outline = tone(seed, 0.56, 0.1);
    s.error = QColor(0xFF, 0xB4, 0xAB);
  }
  return s;
}

// Japanese and Korean match by prefix, so "ja-JP" counts as "ja". Chinese tags must match exactly,
// because the region picks between the simplified and the traditional font; any other tag gets the
// last font.
QString fontFamilyFor(std::string_view tag) {
  if (tag.starts_with("ja")) return QStringLiteral("Yu Gothic UI");
  if (tag.starts_with("ko")) return QStringLiteral("Malgun Gothic");
  if (tag == "zh-CN" || tag == "zh") return QStringLiteral("Microsoft YaHei UI");
  if (tag == "zh-HK" || tag == "zh-TW") return QStringLiteral("Microsoft JhengHei UI");
  return QStringLiteral("Segoe UI Variable Display");
}

AppTheme getTheme(ColorMode colorMode, Brightness brightness,
                  const std::optional<DynamicColors>& dynamicColors, std::string_view tag) {
  AppTheme theme;
  const bool desktop = true;
  switch (colorMode) {
    case ColorMode::system:
      theme.scheme = dynamicColors
                         ? schemeFromSeed(QColor::fromRgba(dynamicColors->accentArgb), brightness)
                         : schemeFromSeed(QColor::fromRgba(kSeedColor), brightness);
      break;
    case ColorMode::zentrove:
      theme.scheme = schemeFromSeed(QColor::fromRgba(kSeedColor), brightness);
      break;
    case ColorMode::oled:
      // Without accent colours the brightness passed in is used, so oled relies on the caller
      // passing dark, as effectiveBrightness() returns for it.
      theme.scheme = dynamicColors ? schemeFromSeed(QColor::fromRgba(dynamicColors->accentArgb),
                                                    Brightness::dark)
                                   : schemeFromSeed(QColor::fromRgba(kSeedColor), brightness);
      // Replaced after the scheme is built, so only the window ground turns black;
      // surfaceContainer keeps its own tone and fields still stand out.
      theme.scheme.surface = Qt::black;
      break;
    case ColorMode::yaru:
      theme.scheme = schemeFromSeed(QColor::fromRgba(kYaruSeedColor), brightness);
      // The Yaru look pads its buttons evenly on the desktop.
      theme.buttonPaddingHorizontal = 16;
      theme.buttonPaddingVertical = desktop ? 16 : 8;
      break;
  }
  // Has to follow the switch, which is what fills the scheme.
  theme.fieldAccent = theme.scheme.secondaryContainer.value_or(theme.scheme.secondary);
  theme.fontFamily = fontFamilyFor(tag);
  return theme;
}

Brightness effectiveBrightness(ThemeMode themeMode, ColorMode colorMode, bool systemIsDark) {
  if (colorMode == ColorMode::oled) return Brightness::dark;
  switch (themeMode) {
    case ThemeMode::light:
      return Brightness::light;
    case ThemeMode::dark:
      return Brightness::dark;
    case ThemeMode::system:
      break;
  }
  // Reached only when the theme setting is "system".
  return systemIsDark ? Brightness::dark : Brightness::light;
}

// setColor() without a group sets the active, inactive and disabled colours alike, so the palette
// alone does not make a disabled control look different; styleSheet() does that for push buttons.
QPalette AppTheme::palette() const {
  QPalette p;
  const ColorScheme& s = scheme;
  p.setColor(QPalette::Window, s.surface);
  p.setColor(QPalette::WindowText, s.onSurface);
  p.setColor(QPalette::Base, s.surfaceContainer);
  p.setColor(QPalette::AlternateBase, s.surface);
  p.setColor(QPalette::Text, s.onSurface);
  p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant.value_or(s.onSurface));
  p.setColor(QPalette::Button, s.primary);
  p.setColor(QPalette::ButtonText, s.onPrimary);
  p.setColor(QPalette::Highlight, s.primary);
  p.setColor(QPalette::HighlightedText, s.onPrimary);
  p.setColor(QPalette::ToolTipBase, s.surfaceContainer);
  p.setColor(QPalette::ToolTipText, s.onSurface);
  p.setColor(QPalette::Link, s.primary);
  p.setColor(QPalette::Mid, s.outline);
  return p;
}

QString AppTheme::styleSheet() const {
  const ColorScheme& s = scheme;
  const bool dark = s.brightness == Brightness::dark;
  // Dark schemes use white here, not onPrimary, whose lightness is 0.15 there.
  const QString buttonText = dark ? QStringLiteral("white") : s.onPrimary.name();
  // Each arg() fills the lowest place number still left, everywhere it occurs, so the calls must
  // stay in the order %1 to %9. %6 is the vertical padding and %7 the horizontal one, as the style
  // sheet expects. The disabled rule stays last because, of rules equally specific, the later one
  // wins, for flat buttons too.
  return QStringLiteral(
             "QLineEdit, QPlainTextEdit#field { background: %1; border: 1px solid %1;"
             " border-radius: %2px; padding: 0px 10px; color: %3; }"
             "QPushButton { background: %4; color: %5; border: none; border-radius: 20px;"
             " padding: %6px %7px; }"
             "QPushButton:flat { background: transparent; color: %4; }"
             // A disabled button must not read as one that can be pressed.
             "QPushButton:disabled { background: %8; color: %9; }")
      .arg(fieldAccent.name())
      .arg(kInputCornerRadius)
      .arg(s.onSurface.name())
      .arg(s.primary.name())
      .arg(buttonText)
      .arg(buttonPaddingVertical)
      .arg(buttonPaddingHorizontal)
      .arg(s.surfaceContainer.name())
      .arg(s.onSurfaceVariant.value_or(s.outline).name());
}

void updateSystemOverlayStyleWithBrightness(Brightness) {}

}  // namespace zt::app
