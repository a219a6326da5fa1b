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

// Sections whose texts come with their screens; the screens' own changes add those keys, so
// the locale tests leave them out.
inline bool isScreenSectionKey(const std::string& key) {
  static const char* const kPrefixes[] = {
      "chatCall.actions.",
      "chatCall.floating.",
      "chatCall.group.",
      "chatCall.picker.",
      "chatCall.preview.",
      "chatCall.quality.",
      "chatCall.status.",
      "chatUi.group.",
      "contactInfoPage.",
      "privacyPolicyPage.",
      "settingsTab.advanced.",
      "settingsTab.general.sections.",
      "settingsTab.other.chatArchive.",
      "settingsTab.other.sections.",
      "settingsTab.receive.sections.",
  };
  for (const char* prefix : kPrefixes) {
    if (key.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Dotted paths of the keys the locale's file does not write (they fall back to English),
// screen sections aside.
inline std::set<std::string> keysLeftToEnglish(AppLocale locale) {
  const i18n::LocaleTable& table = *i18n::kLocaleTables[static_cast<int>(locale)];
  std::set<std::string> keys;
  for (std::size_t k = 0; k < i18n::kTextKeyCount; ++k) {
    const std::string key = i18n::kKeyInfos[k].path;
    if (table.entries[k].kind == i18n::EntryKind::absent && !isScreenSectionKey(key)) {
      keys.insert(key);
    }
  }
  return keys;
}

// Every key under a section prefix such as "chatUi.".
inline std::set<std::string> keysUnder(const std::string& prefix) {
  std::set<std::string> keys;
  for (std::size_t k = 0; k < i18n::kTextKeyCount; ++k) {
    const std::string key = i18n::kKeyInfos[k].path;
    if (key.rfind(prefix, 0) == 0 && !isScreenSectionKey(key)) keys.insert(key);
  }
  return keys;
}

// What the European locales without alias lists leave to English: the version rows, multiple
// app selection, remaining time, the alias lists, four kept links and the chat texts but three.
inline std::set<std::string> versionRowsAndChatLeftToEnglish() {
  std::set<std::string> keys = keysUnder("chatUi.");
  for (const char* translated :
       {"chatUi.loadingOlderMessages", "chatUi.noOlderMessages", "chatUi.webRtc"}) {
    keys.erase(translated);
  }
  keys.insert({
      "apkPickerPage.selectMultipleApps",
      "settingsTab.other.advancedUnlocked",
      "settingsTab.other.contactInfo",
      "settingsTab.other.versionInfo",
      "settingsTab.other.versionLabel",
      "settingsTab.other.versionLoading",
      "progressPage.remainingTime.days",
      "progressPage.remainingTime.hours",
      "progressPage.remainingTime.minutes",
      "progressPage.remainingTime.seconds",
      "aliasGenerator.adjectives",
      "aliasGenerator.fruits",
      "aliasGenerator.combination",
      "dialogs.errorDialog.title",
      "tray.open",
      "web.waiting",
      "receiveOptionsPage.destination",
  });
  return keys;
}

// What the locales without chat texts leave to English: the above, and every key of the chat,
// the calls, the short messages and the profile editor.
inline std::set<std::string> chatAndShortMessagesLeftToEnglish() {
  std::set<std::string> keys = versionRowsAndChatLeftToEnglish();
  for (const char* section :
       {"chatUi.", "chatCall.", "general.shortMessages.", "dialogs.profileEditor."}) {
    const std::set<std::string> more = keysUnder(section);
    keys.insert(more.begin(), more.end());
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
