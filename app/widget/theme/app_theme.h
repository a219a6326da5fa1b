#pragma once
// The look of the whole program from one function: a colour scheme chosen by the colour mode
// (the system's accent colours, the program's teal, black-surfaced dark, or the Yaru look),
// the font of the current language, and the field and button styles on top.

#include <QColor>
#include <QPalette>
#include <QString>
#include <optional>
#include <string_view>

#include "app/model/settings/settings_state.h"
#include "app/provider/startup/app_providers.h"

namespace zt::app {

enum class Brightness { light, dark };

inline constexpr QRgb kSeedColor = 0xFF009688;  // teal
inline constexpr QRgb kYaruSeedColor = 0xFFE95420;
inline constexpr int kInputCornerRadius = 5;
inline constexpr int kThemeAnimationMs = 200;
// Desktop buttons are taller than the touch defaults.
inline constexpr int kDesktopPaddingFix = 8;

struct ColorScheme {
  Brightness brightness = Brightness::light;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary;
  std::optional<QColor> secondaryContainer;
  QColor surface, onSurface;
  std::optional<QColor> onSurfaceVariant;
  QColor surfaceContainer, outline, error;
};

struct AppTheme {
  ColorScheme scheme{};
  QString fontFamily{};
  QColor fieldAccent{};  // fill and border of input fields
  int buttonPaddingHorizontal = 16;
  int buttonPaddingVertical = 8 + kDesktopPaddingFix;
  QPalette palette() const;
  QString styleSheet() const;
};

// The full scheme a seed colour generates for a brightness.
ColorScheme schemeFromSeed(QColor seed, Brightness brightness);

AppTheme getTheme(ColorMode colorMode, Brightness brightness,
                  const std::optional<DynamicColors>& dynamicColors,
                  std::string_view languageTag = "en");

// Dark for oled whatever the theme setting says; else the setting, the system's for "system".
Brightness effectiveBrightness(ThemeMode themeMode, ColorMode colorMode, bool systemIsDark);

QString fontFamilyFor(std::string_view languageTag);

// Nothing to draw here: this desktop has no system bars behind the window.
void updateSystemOverlayStyleWithBrightness(Brightness brightness);

}  // namespace zt::app
