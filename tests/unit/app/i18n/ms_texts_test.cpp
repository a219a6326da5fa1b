/*
 * Pins the Malay table: which keys it leaves to English, the exact wording of chosen texts, the
 * receive subtitle for counts of 0, 1 and 2, and the alias word lists. The tests read one constant
 * table through ms(), built on first use, so they do not depend on the order they run in. Coverage
 * is compared as a whole set of keys, while wording is compared value by value. The alias test
 * checks the table's own lists first and then the recognizer fed from the same table.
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
namespace zt::app::ms_texts {
namespace {

// The static local is built on the first call and lives until the program ends, so a test may keep
// the returned reference.
const Translations& ms() {
  static const Translations table(AppLocale::ms, {}, defaultCardinalResolver(AppLocale::ms));
  return table;
}

// The two sets are compared whole, so the test fails for a reported key that is not expected and
// also for an expected key that is no longer reported.
TEST(MsTextsTest, LeavesTheChatInterfacesPinRowsAndListedKeysToEnglish) {
  std::set<std::string> expected = test::chatAndShortMessagesLeftToEnglish();
  // Malay has its own alias lists and pattern, so these keys leave the common set. Erasing a key
  // that is not there does nothing, so this loop would not notice if the common set stopped
  // holding one.
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    expected.erase(own);
  }
  // The section is taken by prefix, so its keys need no listing by hand.
  const std::set<std::string> interfaces = test::keysUnder("networkInterfacesPage.");
  expected.insert(interfaces.begin(), interfaces.end());
  expected.insert({"settingsTab.general.saveWindowPlacementWindows", "settingsTab.network.network",
                   "settingsTab.network.networkOptions.all",
                   "settingsTab.network.networkOptions.filtered", "web.enterPin", "web.invalidPin",
                   "web.tooManyAttempts"});
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ms), expected);
  // Samples from the untranslated keys must yield the English text itself, also with an argument
  // filled in: "1.0" gives "Version: 1.0".
  EXPECT_EQ(ms().web.invalidPin(), "Invalid PIN");
  EXPECT_EQ(ms().chatUi.send(), "Send");
  EXPECT_EQ(ms().settingsTab.other.versionLabel("1.0"), "Version: 1.0");
}

TEST(MsTextsTest, QuotedTextsAreByteExact) {
  const Translations& m = ms();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Rows with arguments pin the position of each value too: count(3, 10) must read "Fail: 3 / 10",
  // and combination("Comel", "Mangga") must put its second argument first.
  const std::vector<Case> cases = {
      {std::string(m.appName()), "Zentrove"},
      {std::string(m.locale()), "Bahasa Melayu"},
      {std::string(m.aboutPage.title()), "Mengenai Zentrove"},
      {std::string(m.receiveOptionsPage.appDirectory()), "(folder Zentrove)"},
      {std::string(m.settingsTab.receive.downloads()), "(Muat turun)"},
      {std::string(m.settingsTab.general.showInContextMenu()),
       "Tunjukkan Zentrove dalam menu konteks"},
      {std::string(m.settingsTab.network.portWarning()),
       "Anda mungkin tidak dapat dikesan oleh peranti lain kerana anda menggunakan port tersuai. "
       "(lalai: 51516)"},
      {std::string(m.settingsTab.network.multicastGroupWarning()),
       "Anda mungkin tidak dapat dikesan oleh peranti lain kerana anda menggunakan alamat "
       "multicast tersuai. (lalai: 224.0.0.167)"},
      {m.apkPickerPage.apps(6), "6 Aplikasi"},
      {m.dialogs.cannotOpenFile.content("f.txt"),
       "Tidak dapat membuka \"f.txt\". Adakah fail ini telah dipindahkan, dinamakan semula atau "
       "dipadamkan?"},
      {m.dialogs.fileNameInput.original("g.txt"), "Asal: g.txt"},
      {m.progressPage.total.count(3, 10), "Fail: 3 / 10"},
      {m.progressPage.total.size("1 MB", "-"), "Saiz: 1 MB / -"},
      {m.progressPage.total.speed("2 MB"), "Kelajuan: 2 MB/s"},
      {m.progressPage.total.title.sending("-"), "Kemajuan keseluruhan (-)"},
      {m.aliasGenerator.combination("Comel", "Mangga"), "Mangga yang Comel"},
      {std::string(m.chatUi.typeMessage()), "Taip mesej"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // These pairs must read the same in different places. No literal is given, so rewording both
  // sides alike still passes, while rewording one side alone fails.
  EXPECT_EQ(m.general.files(), m.web.files());
  EXPECT_EQ(m.sendTab.picker.file(), m.web.files());
  EXPECT_EQ(m.general.confirm(), m.assetPicker.confirm());
  EXPECT_EQ(m.general.finished(), m.general.done());
  EXPECT_EQ(m.general.accept(), m.settingsTab.receive.title());
  EXPECT_EQ(m.settingsTab.title(), m.general.settings());
  EXPECT_EQ(m.receiveOptionsPage.title(), m.sendTab.selection.title());
  EXPECT_EQ(m.settingsTab.general.languageOptions.system(),
            m.settingsTab.general.brightnessOptions.system());
  EXPECT_EQ(m.dialogs.errorDialog.title(), m.general.error());
  EXPECT_EQ(m.tray.open(), m.general.open());
  EXPECT_EQ(m.web.waiting(), m.sendPage.waiting());
  EXPECT_EQ(m.receiveOptionsPage.destination(), m.settingsTab.receive.destination());
}

TEST(MsTextsTest, ReceiveSubtitle) {
  // Only the count 1 drops the number from the sentence; 0 takes the numbered form just as 2 does.
  EXPECT_EQ(ms().receivePage.subTitle(0), "ingin menghantar 0 fail kepada anda");
  EXPECT_EQ(ms().receivePage.subTitle(1), "ingin menghantar fail kepada anda");
  EXPECT_EQ(ms().receivePage.subTitle(2), "ingin menghantar 2 fail kepada anda");
  EXPECT_TRUE(Translations(AppLocale::ms).meta().overrides.empty());
}

TEST(MsTextsTest, AliasesAreAFruitYangAnAdjectiveFromItsOwnLists) {
  const std::vector<std::string> adjectives = ms().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = ms().aliasGenerator.fruits();
  // The sizes are asserted, not just expected, because the fixed indexes below would read past the
  // end of a shorter list.
  ASSERT_EQ(adjectives.size(), 35u);
  ASSERT_EQ(fruits.size(), 26u);
  EXPECT_EQ(adjectives.front(), "Comel");
  // "Hebat" stands at both 11 and 17. Removing the repeat would shift the later entries and break
  // the size check.
  EXPECT_EQ(adjectives[11], "Hebat");
  EXPECT_EQ(adjectives[17], "Hebat");
  EXPECT_EQ(adjectives[20], "Baik hati");
  EXPECT_EQ(adjectives.back(), "Bijaksana");
  EXPECT_EQ(fruits[6], "Lobak merah");
  EXPECT_EQ(fruits.back(), "Tomato");

  const AliasGeneratorTexts texts = aliasGeneratorTexts(ms());
  struct Case {
    std::string alias;
    bool generated;
  };
  // The fruit must come before "yang" and the adjective after it, so the swapped pair is refused.
  // "Lobak merah" and "Baik hati" contain spaces themselves, so an alias cannot be judged by
  // counting its words. The English pair is refused because these texts come from the Malay table.
  const std::vector<Case> cases = {
      {"Mangga yang Comel", true},
      {"Lobak merah yang Baik hati", true},
      {"Comel yang Mangga", false},
      {"Cute Mango", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app::ms_texts
