#pragma once
// The 26 languages of the program, in their fixed order (index 0, English, is the base), and
// how a language tag or a device locale chooses one of them.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zt::app {

enum class AppLocale {
  en,
  ar,
  bn,
  de,
  esEs,
  fa,
  fr,
  hi,
  id,
  it,
  ja,
  ko,
  ms,
  nl,
  pl,
  ptBr,
  ptPt,
  ru,
  th,
  tr,
  uk,
  ur,
  vi,
  zhCn,
  zhHk,
  zhTw,
};

inline constexpr std::size_t kAppLocaleCount = 26;

struct AppLocaleInfo {
  AppLocale value;
  std::string_view name;  // the value's name, "ptBr"
  std::string_view languageCode;
  std::string_view countryCode;  // empty when the locale names none
};

extern const std::array<AppLocaleInfo, kAppLocaleCount> kAppLocales;

const AppLocaleInfo& info(AppLocale locale);
inline std::string_view languageCode(AppLocale locale) {
  return info(locale).languageCode;
}
std::optional<std::string_view> countryCode(AppLocale locale);
// No locale names a script.
inline std::optional<std::string_view> scriptCode(AppLocale) {
  return std::nullopt;
}
// "pt-BR", "de".
std::string languageTag(AppLocale locale);
// "AppLocale.ptBr".
std::string toString(AppLocale locale);

// The supported locale for a language, script and region (any of them may be empty): an
// exact match, else the only or the first locale of the language (preferring the region),
// else the first locale of the region, else English.
AppLocale chooseSupportedLocale(std::string_view language, std::string_view script,
                                std::string_view region);

// A tag such as "de-AT", "zh-Hant-TW" or "fr_CA"; a tag that is not of that form is English.
AppLocale parseLanguageTag(std::string_view tag);

// The utility object over the enumeration.
struct AppLocaleUtils {
  static constexpr AppLocale baseLocale = AppLocale::en;
  // The 26 language tags in enumeration order, for the screens' supported locales.
  static std::array<std::string, kAppLocaleCount> supportedLocales();
};

}  // namespace zt::app
