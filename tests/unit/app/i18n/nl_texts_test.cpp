/*
 * Pins the Dutch table: the keys it leaves to English, the exact wording of chosen texts, and the
 * receive subtitle with and without a plural resolver. The tests share one constant table obtained
 * from nl(), and one of them builds a second, bare table for comparison. The alias words are among
 * the keys left to English, which is why the alias check at the end accepts an English pair and
 * refuses a half-Dutch one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::nl_texts {
namespace {

// One table serves the tests that call this; it is constructed on first use and handed out as a
// const reference, so no test can change it for another through this function.
const Translations& nl() {
  static const Translations table(AppLocale::nl, {}, defaultCardinalResolver(AppLocale::nl));
  return table;
}

TEST(NlTextsTest, LeavesTheChatCallsShortMessagesAndVersionRowsToEnglish) {
  std::set<std::string> expected;
  // Whole sections are expected by prefix, and the keys listed one by one after the loop complete
  // the set.
  for (const char* section :
       {"chatUi.", "chatCall.", "general.shortMessages.", "dialogs.profileEditor."}) {
    const std::set<std::string> keys = test::keysUnder(section);
    // A prefix that matches nothing would add no keys without any sign of it, so the test stops
    // here and names the section.
    ASSERT_FALSE(keys.empty()) << section;
    expected.insert(keys.begin(), keys.end());
  }
  // Being listed here does not mean that the accessor returns English: "tray.open" and
  // "dialogs.errorDialog.title" are in this set, yet the next test reads "Openen" and "Fout" from
  // them.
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
      "dialogs.errorDialog.title",
      "tray.open",
      "web.waiting",
      "receiveOptionsPage.destination",
  });
  // Set equality works in both directions, so a key newly reported and a key no longer reported
  // both fail. A change in Dutch coverage therefore needs a matching change to the expected set.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::nl), expected);

  const Translations& d = nl();
  // These samples confirm the English wording behind listed keys, including a text that takes an
  // argument.
  EXPECT_EQ(d.general.shortMessages.networkFailed(), "Network error");
  EXPECT_EQ(d.chatUi.send(), "Send");
  EXPECT_EQ(d.settingsTab.other.versionLabel("1.1"), "Version: 1.1");
}

TEST(NlTextsTest, QuotedTextsAreByteExact) {
  const Translations& d = nl();
  // Both members own their characters, so a row does not depend on how long an accessor's result
  // lives.
  struct Case {
    std::string got;
    std::string expected;
  };
  // Near-equal texts are pinned apart on purpose of the comparison: "Voorbeeld" and "voorbeeld"
  // differ only in case, networkInterfacesPage.preview() reads "Voorvertoning", and done() and
  // finished() differ as "Gereed" and "Voltooid". The last two rows compare one accessor with
  // another, so they require equal wording without fixing what it is.
  const std::vector<Case> cases = {
      {std::string(d.appName()), "Zentrove"},
      {std::string(d.locale()), "Nederlands"},
      {std::string(d.aboutPage.title()), "Over Zentrove"},
      {std::string(d.receiveOptionsPage.appDirectory()), "(Zentrove-map)"},
      {std::string(d.settingsTab.receive.downloads()), "(Downloads)"},
      {std::string(d.settingsTab.general.showInContextMenu()), "Zentrove weergeven in contextmenu"},
      {std::string(d.networkInterfacesPage.info()),
       "Standaard gebruikt Zentrove alle beschikbare netwerkinterfaces. U kunt hier ongewenste "
       "netwerken uitsluiten. U moet de server opnieuw opstarten om de wijzigingen toe te passen."},
      {std::string(d.settingsTab.network.portWarning()),
       "Je apparaat kan mogelijk niet worden gevonden omdat je een aangepaste poort gebruikt. "
       "(Standaard: 51516)"},
      {std::string(d.settingsTab.network.multicastGroupWarning()),
       "Je apparaat kan mogelijk niet worden gevonden omdat je een aangepast multicast-adres "
       "gebruikt. (Standaard: 224.0.0.167)"},
      {d.apkPickerPage.apps(8), "8 apps"},
      {d.dialogs.cannotOpenFile.content("h.txt"),
       "Het bestand \"h.txt\" kan niet worden geopend. Is het mogelijk verplaatst, hernoemd of "
       "verwijderd?"},
      {d.dialogs.fileNameInput.original("i.txt"), "Origineel: i.txt"},
      {d.progressPage.total.count(3, 10), "Bestanden: 3 / 10"},
      {d.progressPage.total.size("1 MB", "-"), "Grootte: 1 MB / -"},
      {d.progressPage.total.speed("2 MB"), "Snelheid: 2 MB/s"},
      {d.progressPage.total.title.sending("-"), "Totale voortgang (-)"},
      {std::string(d.assetPicker.preview()), "Voorbeeld"},
      {std::string(d.general.example()), "Voorbeeld"},
      {std::string(d.networkInterfacesPage.preview()), "Voorvertoning"},
      {std::string(d.assetPicker.sActionPreviewHint()), "voorbeeld"},
      {std::string(d.general.close()), "Sluiten"},
      {std::string(d.tray.closeWindows()), "Sluiten"},
      {std::string(d.general.confirm()), "Bevestigen"},
      {std::string(d.assetPicker.confirm()), "Bevestigen"},
      {std::string(d.general.files()), "Bestanden"},
      {std::string(d.web.files()), "Bestanden"},
      {std::string(d.settingsTab.title()), "Instellingen"},
      {std::string(d.general.settings()), "Instellingen"},
      {std::string(d.settingsTab.general.languageOptions.system()), "Systeem"},
      {std::string(d.settingsTab.general.brightnessOptions.system()), "Systeem"},
      {std::string(d.web.enterPin()), "Vul de code in"},
      {std::string(d.dialogs.pin.title()), "Vul de code in"},
      {std::string(d.general.done()), "Gereed"},
      {std::string(d.general.finished()), "Voltooid"},
      {std::string(d.general.skipped()), "Overgeslagen"},
      {std::string(d.web.rejected()), "Geweigerd"},
      {std::string(d.tray.open()), "Openen"},
      {std::string(d.dialogs.errorDialog.title()), "Fout"},
      {std::string(d.chatUi.typeMessage()), "Typ een bericht"},
      {std::string(d.web.waiting()), std::string(d.sendPage.waiting())},
      {std::string(d.receiveOptionsPage.destination()),
       std::string(d.settingsTab.receive.destination())},
  };
  // A mismatch does not end the loop, so one run reports each differing row. The printed values
  // tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(NlTextsTest, ReceiveSubtitleAndAliasCheck) {
  // For 1 the sentence uses the article "een" in place of a digit, while 0 and 2 show the number
  // with the plural "bestanden".
  EXPECT_EQ(nl().receivePage.subTitle(0), "wil 0 bestanden naar je verzenden");
  EXPECT_EQ(nl().receivePage.subTitle(1), "wil een bestand naar je verzenden");
  EXPECT_EQ(nl().receivePage.subTitle(2), "wil 2 bestanden naar je verzenden");
  // Built without a resolver the choice is the same.
  const Translations bare(AppLocale::nl);
  EXPECT_EQ(bare.receivePage.subTitle(0), "wil 0 bestanden naar je verzenden");
  EXPECT_EQ(bare.receivePage.subTitle(1), "wil een bestand naar je verzenden");
  EXPECT_TRUE(bare.meta().overrides.empty());
  // The recognizer takes its words from the table it is given. Here those are the English ones, so
  // "Cute Mango" matches, while "Schattige Mango" fails on its adjective although the fruit is the
  // same.
  const AliasGeneratorTexts texts = aliasGeneratorTexts(nl());
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("Schattige Mango", texts));
}

}  // namespace
}  // namespace zt::app::nl_texts
