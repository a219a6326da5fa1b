/*
 * Checks the German text table, which is built without a plural resolver and leaves more keys to
 * English than a plain list of missing texts would suggest. Some of those keys are links: they
 * have no German text of their own but show the German text of the key they point to. The first
 * test therefore compares sets of keys, and the second reads the texts that finally appear. The
 * remaining tests cover the plural choice and the alias words, which stay English here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::de_texts {
namespace {

// Start-up installs no plural resolver for German.
const Translations& de() {
  // Created on the first call and kept for the whole run, so the reference can be held by any
  // test.
  static const Translations table(AppLocale::de);
  return table;
}

// Builds the expected set in two steps: all chat keys minus the three translated ones, then the
// keys left to English in other sections. The comparison is exact, so a new translation must be
// entered here too.
TEST(DeTextsTest, LeavesTheListedKeysAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::keysUnder("chatUi.");
  for (const char* translated :
       {"chatUi.loadingOlderMessages", "chatUi.noOlderMessages", "chatUi.webRtc"}) {
    // erase returns how many keys it removed. Asking for 1 catches a misspelt or renamed key,
    // which would otherwise be skipped without notice.
    ASSERT_EQ(expected.erase(translated), 1u) << translated;
  }
  expected.insert({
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
      // Links kept from English.
      "dialogs.errorDialog.title",
      "tray.open",
      "web.waiting",
      "receiveOptionsPage.destination",
  });
  // Counts keys without their own German text, which is not the same as keys that show English:
  // tray.open is in this set and still reads as German in the next test.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::de), expected);

  const Translations& d = de();
  EXPECT_EQ(d.apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(d.settingsTab.other.versionInfo(), "Version information");
  EXPECT_EQ(d.settingsTab.other.versionLabel("2.0"), "Version: 2.0");
  EXPECT_EQ(d.chatUi.send(), "Send");
  EXPECT_EQ(d.chatUi.refresh(), "Refresh");
  EXPECT_EQ(d.chatUi.onlineDevicesCount(4), "Online devices: 4");
  // Minutes are put in as a number and seconds as ready text, so the leading zero of "07" comes
  // from the caller.
  EXPECT_EQ(d.progressPage.remainingTime.minutes(3, "07"), "3:07");
}

// Compares every text byte for byte with a literal, apart from the last two rows, which compare a
// link with its target.
TEST(DeTextsTest, QuotedTextsAreByteExact) {
  const Translations& d = de();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Shared texts are written out once per key, so a failure shows which wording changed even when
  // both keys of a pair change together.
  const std::vector<Case> cases = {
      {std::string(d.appName()), "Zentrove"},
      {std::string(d.locale()), "Deutsch"},
      {std::string(d.aboutPage.title()), "Über Zentrove"},
      {std::string(d.receiveOptionsPage.appDirectory()), "(Zentrove-Ordner)"},
      {std::string(d.settingsTab.receive.downloads()), "(Downloads)"},
      {std::string(d.settingsTab.general.showInContextMenu()), "Zentrove im Kontextmenü anzeigen"},
      {std::string(d.networkInterfacesPage.info()),
       "Standardmäßig verwendet Zentrove alle verfügbaren Netzwerkschnittstellen. Hier können Sie "
       "unerwünschte Netzwerke ausschließen. Sie müssen den Server neu starten, um die Änderungen "
       "zu übernehmen."},
      {std::string(d.settingsTab.network.portWarning()),
       "Möglicherweise wirst du von anderen Geräten nicht erkannt, weil du einen "
       "benutzerdefinierten Port verwendest. (Standard: 51516)"},
      {std::string(d.settingsTab.network.multicastGroupWarning()),
       "Möglicherweise wirst du von anderen Geräten nicht erkannt, weil du eine "
       "benutzerdefinierte Multicast-Adresse verwendest. (Standard: 224.0.0.167)"},
      {d.apkPickerPage.apps(3), "3 Apps"},
      {d.dialogs.cannotOpenFile.content("a.txt"),
       "Die Datei \"a.txt\" konnte nicht geöffnet werden. Wurde diese Datei verschoben, "
       "umbenannt oder gelöscht?"},
      {d.dialogs.fileNameInput.original("b.txt"), "Original: b.txt"},
      {d.progressPage.total.count(1, 9), "Dateien: 1 / 9"},
      {d.progressPage.total.size("3 MB", "-"), "Größe: 3 MB / -"},
      {d.progressPage.total.speed("1 MB"), "Geschwindigkeit: 1 MB/s"},
      {d.progressPage.total.title.sending("-"), "Gesamtfortschritt (-)"},
      // Shared texts, each written out.
      {std::string(d.networkInterfacesPage.preview()), "Vorschau"},
      {std::string(d.assetPicker.preview()), "Vorschau"},
      {std::string(d.assetPicker.sActionPreviewHint()), "Vorschau"},
      {std::string(d.assetPicker.select()), "Auswählen"},
      {std::string(d.assetPicker.sActionSelectHint()), "Auswählen"},
      {std::string(d.assetPicker.sTypeImageLabel()), "Bild"},
      {std::string(d.dialogs.profileEditor.imageTypeLabel()), "Bild"},
      {std::string(d.general.confirm()), "Bestätigen"},
      {std::string(d.assetPicker.confirm()), "Bestätigen"},
      {std::string(d.general.files()), "Dateien"},
      {std::string(d.web.files()), "Dateien"},
      {std::string(d.settingsTab.title()), "Einstellungen"},
      {std::string(d.general.settings()), "Einstellungen"},
      {std::string(d.settingsTab.general.languageOptions.system()), "System"},
      {std::string(d.settingsTab.general.brightnessOptions.system()), "System"},
      {std::string(d.web.enterPin()), "PIN eingeben"},
      {std::string(d.dialogs.pin.title()), "PIN eingeben"},
      // Close keys keep separate texts.
      {std::string(d.general.done()), "Fertig"},
      {std::string(d.general.finished()), "Abgeschlossen"},
      {std::string(d.general.close()), "Schließen"},
      {std::string(d.tray.closeWindows()), "Beenden"},
      {std::string(d.general.skipped()), "Übersprungen"},
      {std::string(d.web.rejected()), "Abgelehnt"},
      // Links read the German target.
      {std::string(d.tray.open()), "Öffnen"},
      {std::string(d.dialogs.errorDialog.title()), "Fehler"},
      {std::string(d.chatUi.typeMessage()), "Nachricht eingeben"},
      {std::string(d.web.waiting()), std::string(d.sendPage.waiting())},
      {std::string(d.receiveOptionsPage.destination()),
       std::string(d.settingsTab.receive.destination())},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// With no resolver set, the table has to choose the form itself: 1 gives the text without a digit,
// 0 and 2 the plural with the number.
TEST(DeTextsTest, ReceiveSubtitleFollowsTheBuiltInGermanRule) {
  const Translations& d = de();
  // An empty resolver converts to false, which shows that the results below do not come from an
  // installed one.
  EXPECT_FALSE(d.meta().cardinalResolver);
  EXPECT_TRUE(d.meta().overrides.empty());
  EXPECT_EQ(d.receivePage.subTitle(0), "möchte dir 0 Dateien senden");
  EXPECT_EQ(d.receivePage.subTitle(1), "möchte dir eine Datei senden");
  EXPECT_EQ(d.receivePage.subTitle(2), "möchte dir 2 Dateien senden");
}

// The alias keys fall back to English, so the lists hold English words and a German alias is not
// recognised, even though Mango is spelt the same in both languages.
TEST(DeTextsTest, AliasCheckKnowsOnlyEnglishCombinations) {
  const AliasGeneratorTexts texts = aliasGeneratorTexts(de());
  // The sizes are those of the English lists; empty lists would make the refusal below pass for
  // the wrong reason.
  EXPECT_EQ(texts.adjectives.size(), 38u);
  EXPECT_EQ(texts.fruits.size(), 26u);
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("Süße Mango", texts));
}

}  // namespace
}  // namespace zt::app::de_texts
