#pragma once
// What a generated locale table holds on its own, for the per-locale tests: the keys it leaves
// to English and its plain texts that still read as English.

#include <cstddef>
#include <set>
#include <string>

#include "app/provider/locale/app_locale.h"
#include "app/provider/locale/locale_table.h"
#include "app/provider/locale/translations.h"

namespace zt::app::test {

// Dotted paths of the keys the locale's file does not write (they fall back to English).
inline std::set<std::string> keysLeftToEnglish(AppLocale locale) {
  const i18n::LocaleTable& table = *i18n::kLocaleTables[static_cast<int>(locale)];
  std::set<std::string> keys;
  for (std::size_t k = 0; k < i18n::kTextKeyCount; ++k) {
    if (table.entries[k].kind == i18n::EntryKind::absent) keys.insert(i18n::kKeyInfos[k].path);
  }
  return keys;
}

// Keys under a section prefix ("chatUi." or "" for all) left to English.
inline std::set<std::string> keysLeftToEnglishUnder(AppLocale locale, const std::string& prefix) {
  std::set<std::string> keys;
  for (const std::string& key : keysLeftToEnglish(locale)) {
    if (key.rfind(prefix, 0) == 0) keys.insert(key);
  }
  return keys;
}

// Plain texts the locale writes that are byte-equal to English (names kept in Latin letters).
inline std::set<std::string> ownTextsEqualToEnglish(AppLocale locale) {
  const i18n::LocaleTable& own = *i18n::kLocaleTables[static_cast<int>(locale)];
  const i18n::LocaleTable& en = *i18n::kLocaleTables[0];
  std::set<std::string> keys;
  for (std::size_t k = 0; k < i18n::kTextKeyCount; ++k) {
    const i18n::TableEntry& entry = own.entries[k];
    if (entry.kind == i18n::EntryKind::text && en.entries[k].kind == i18n::EntryKind::text &&
        std::string(entry.text) == en.entries[k].text) {
      keys.insert(i18n::kKeyInfos[k].path);
    }
  }
  return keys;
}

}  // namespace zt::app::test
