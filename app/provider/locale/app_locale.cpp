/*
 * Holds the table of supported locales and resolves tags or separate codes to one of its rows.
 * parseLanguageTag splits a tag and hands the parts to chooseSupportedLocale, which scans the
 * table from the top and falls back step by step. The lookups by enum value all go through info().
 */
#include "app/provider/locale/app_locale.h"

#include <regex>
#include <stdexcept>

namespace zt::app {

// A row's position must equal its enum value, because info() indexes by it. The order also settles
// ties: plain "pt" gives ptBr and plain "zh" gives zhCn, the first rows of their languages.
const std::array<AppLocaleInfo, kAppLocaleCount> kAppLocales = {{
    {AppLocale::en, "en", "en", ""},       {AppLocale::ar, "ar", "ar", ""},
    {AppLocale::bn, "bn", "bn", ""},       {AppLocale::de, "de", "de", ""},
    {AppLocale::esEs, "esEs", "es", "ES"}, {AppLocale::fa, "fa", "fa", ""},
    {AppLocale::fr, "fr", "fr", ""},       {AppLocale::hi, "hi", "hi", ""},
    {AppLocale::id, "id", "id", ""},       {AppLocale::it, "it", "it", ""},
    {AppLocale::ja, "ja", "ja", ""},       {AppLocale::ko, "ko", "ko", ""},
    {AppLocale::ms, "ms", "ms", ""},       {AppLocale::nl, "nl", "nl", ""},
    {AppLocale::pl, "pl", "pl", ""},       {AppLocale::ptBr, "ptBr", "pt", "BR"},
    {AppLocale::ptPt, "ptPt", "pt", "PT"}, {AppLocale::ru, "ru", "ru", ""},
    {AppLocale::th, "th", "th", ""},       {AppLocale::tr, "tr", "tr", ""},
    {AppLocale::uk, "uk", "uk", ""},       {AppLocale::ur, "ur", "ur", ""},
    {AppLocale::vi, "vi", "vi", ""},       {AppLocale::zhCn, "zhCn", "zh", "CN"},
    {AppLocale::zhHk, "zhHk", "zh", "HK"}, {AppLocale::zhTw, "zhTw", "zh", "TW"},
}};

const AppLocaleInfo& info(AppLocale locale) {
  const auto index = static_cast<std::size_t>(locale);
  // A negative value turns into a huge index in the cast, so this one comparison catches both
  // ends.
  if (index >= kAppLocales.size()) throw std::out_of_range("Not an AppLocale");
  return kAppLocales[index];
}

std::optional<std::string_view> countryCode(AppLocale locale) {
  const auto country = info(locale).countryCode;
  if (country.empty()) return std::nullopt;
  return country;
}

std::string languageTag(AppLocale locale) {
  const AppLocaleInfo& i = info(locale);
  std::string tag(i.languageCode);
  if (!i.countryCode.empty()) tag.append("-").append(i.countryCode);
  return tag;
}

std::string toString(AppLocale locale) {
  return "AppLocale." + std::string(info(locale).name);
}

AppLocale chooseSupportedLocale(std::string_view language, std::string_view script,
                                std::string_view region) {
  // No locale has a script, so a given script never matches exactly.
  if (script.empty()) {
    for (const AppLocaleInfo& i : kAppLocales) {
      // An empty region matches rows without a country: "de" alone is found here, while "pt" alone
      // matches no row and goes on to the language pass.
      if (i.languageCode == language && i.countryCode == region) return i.value;
    }
  }
  const AppLocaleInfo* first = nullptr;
  int candidates = 0;
  for (const AppLocaleInfo& i : kAppLocales) {
    if (i.languageCode != language) continue;
    if (!first) first = &i;
    ++candidates;
    // Matters when a script was given and the exact pass was skipped: zh, Hant, TW gives zhTw
    // here. For de and AT no row fits, so the first German row is used below.
    if (!region.empty() && i.countryCode == region) return i.value;
  }
  if (candidates > 0) return first->value;
  if (!region.empty()) {
    // Reached only when no row has the language: "ca" with region ES gives esEs.
    for (const AppLocaleInfo& i : kAppLocales) {
      if (i.countryCode == region) return i.value;
    }
  }
  return AppLocale::en;
}

AppLocale parseLanguageTag(std::string_view tag) {
  // Letter case counts: the language must be lower case and a lettered region upper case, so
  // "de-at" fails to match and yields English.
  static const std::regex kTag("^([a-z]{2,3})(?:[_-]([A-Za-z]{4}))?(?:[_-]([A-Z]{2}|[0-9]{3}))?$");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(tag.begin(), tag.end(), m, kTag)) return AppLocale::en;
  // Call this only for a matched group, since an unmatched one has no character to point at. The
  // views refer to the tag's own storage.
  auto part = [&](int i) { return std::string_view(&*m[i].first, m[i].length()); };
  return chooseSupportedLocale(part(1), m[2].matched ? part(2) : "", m[3].matched ? part(3) : "");
}

std::array<std::string, kAppLocaleCount> AppLocaleUtils::supportedLocales() {
  std::array<std::string, kAppLocaleCount> tags;
  for (std::size_t i = 0; i < kAppLocaleCount; ++i) tags[i] = languageTag(kAppLocales[i].value);
  return tags;
}

}  // namespace zt::app
