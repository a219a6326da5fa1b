/*
 * Picks one half of an English and Chinese pair by the locale current at the call, so a text
 * already shown changes only when it is fetched again.
 */
#include "app/widget/settings_texts.h"

#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/section_rule.h"

namespace zt::app {

QString bySection(std::string_view section, const char* english, const char* chinese) {
  const AppLocale locale = LocaleSettings::instance().currentLocale();
  // English keeps the English text even where it translates the section itself.
  const bool own = locale != AppLocale::en && translatesSection(locale, section);
  return QString::fromUtf8(own ? chinese : english);
}

bool chineseLanguage() {
  return languageCode(LocaleSettings::instance().currentLocale()).starts_with("zh");
}

QString byLanguage(const char* english, const char* chinese) {
  return QString::fromUtf8(chineseLanguage() ? chinese : english);
}

}  // namespace zt::app
