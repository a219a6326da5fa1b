/*
 * Pins the Polish table: the keys left to English, the exact wording of chosen texts including
 * non-breaking spaces and Polish quotation marks, and the choice between the singular and the
 * general receive subtitle. The tests read a shared constant table through pl(), and the plural
 * test adds one built without a resolver to show that both give the same sentence for 2. Alias
 * recognition is checked last, with an English pair.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::pl_texts {
namespace {

// Construction happens once, at the first call, with the resolver for the same locale. The plural
// test relies on that resolver being installed here.
const Translations& pl() {
  static const Translations table(AppLocale::pl, {}, defaultCardinalResolver(AppLocale::pl));
  return table;
}

TEST(PlTextsTest, LeavesTheChatCallsShortMessagesAndVersionRowsToEnglish) {
  // Polish is expected to match the common set exactly, with nothing added or removed. A change to
  // that shared helper therefore changes what this test demands.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::pl), test::chatAndShortMessagesLeftToEnglish());
  // The set comparison deals only in key names, so these lines check the text a reader would
  // actually see for three untranslated entries.
  EXPECT_EQ(pl().general.shortMessages.networkFailed(), "Network error");
  EXPECT_EQ(pl().chatUi.send(), "Send");
  EXPECT_EQ(pl().settingsTab.other.versionLabel("1.3"), "Version: 1.3");
}

TEST(PlTextsTest, QuotedTextsAreByteExact) {
  const Translations& p = pl();
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(p.appName()), "Zentrove"},
      {std::string(p.locale()), "Polski"},
      {std::string(p.aboutPage.title()), "O\u00a0Zentrove"},
      {std::string(p.receiveOptionsPage.appDirectory()), "(Folder Zentrove)"},
      {std::string(p.settingsTab.receive.downloads()), "(Pobrane)"},
      {std::string(p.settingsTab.general.showInContextMenu()),
       "Pokaż Zentrove w\u00a0menu kontekstowym"},
      {std::string(p.networkInterfacesPage.info()),
       "Domyślnie Zentrove używa wszystkich dostępnych interfejsów sieciowych. Możesz tutaj "
       "wykluczyć niechciane sieci. Musisz ponownie uruchomić serwer, aby zastosować zmiany."},
      {std::string(p.settingsTab.network.portWarning()),
       "Inne urządzenia mogą nie wykryć Twojego urządzenia, ponieważ używasz niestandardowego "
       "portu. (domyślnie: 51516)"},
      {std::string(p.settingsTab.network.multicastGroupWarning()),
       "Inne urządzenia mogą nie wykryć Twojego urządzenia, ponieważ używasz niestandardowego "
       "adresu multicast. (domyślnie: 224.0.0.167)"},
      {p.apkPickerPage.apps(5), "5 aplikacje"},
      {p.dialogs.cannotOpenFile.content("r.txt"),
       "Nie można otworzyć „r.txt”. Czy ten plik został przeniesiony, zmieniono mu nazwę lub "
       "usunięto?"},
      {p.dialogs.fileNameInput.original("s.txt"), "Oryginalny: s.txt"},
      {p.progressPage.total.count(3, 10), "Pliki: 3 / 10"},
      {p.progressPage.total.size("1 MB", "-"), "Wielkość: 1 MB / -"},
      {p.progressPage.total.speed("2 MB"), "Prędkość: 2 MB/s"},
      {p.progressPage.total.title.sending("-"), "Całkowity postęp (-)"},
      {std::string(p.general.close()), "Zamknij"},
      {std::string(p.tray.closeWindows()), "Zamknij"},
      {std::string(p.general.confirm()), "Potwierdź"},
      {std::string(p.assetPicker.confirm()), "Potwierdź"},
      {std::string(p.general.files()), "Pliki"},
      {std::string(p.web.files()), "Pliki"},
      {std::string(p.settingsTab.title()), "Ustawienia"},
      {std::string(p.general.settings()), "Ustawienia"},
      {std::string(p.settingsTab.general.languageOptions.system()), "Systemowy"},
      {std::string(p.settingsTab.general.brightnessOptions.system()), "Systemowy"},
      {std::string(p.web.enterPin()), "Wpisz kod PIN"},
      {std::string(p.dialogs.pin.title()), "Wpisz kod PIN"},
      {std::string(p.assetPicker.preview()), "Podgląd"},
      {std::string(p.networkInterfacesPage.preview()), "Podgląd"},
      {std::string(p.assetPicker.sActionPreviewHint()), "podgląd"},
      {std::string(p.general.done()), "Gotowe"},
      {std::string(p.general.finished()), "Skończone"},
      {std::string(p.general.skipped()), "Pominięty"},
      {std::string(p.web.rejected()), "Odrzucone"},
      {std::string(p.tray.open()), "Otwórz"},
      {std::string(p.dialogs.errorDialog.title()), "Błąd"},
      {std::string(p.chatUi.typeMessage()), "Wpisz wiadomość"},
      {std::string(p.web.waiting()), std::string(p.sendPage.waiting())},
      {std::string(p.receiveOptionsPage.destination()),
       std::string(p.settingsTab.receive.destination())},
  };
  // The comparison is on whole strings, so a difference in an accent, a space or a final full stop
  // is enough to fail.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(PlTextsTest, OnlyOneTakesTheSingularWithTheInstalledRule) {
  struct Case {
    std::int64_t n;
    std::string expected;
  };
  // Polish plural rules put 2 and 22 in "few" and 0, 5 and 12 in "many", so the counts cover both
  // groups as well as "one". The subtitle still has just two outcomes: 1 gives "plik" without a
  // number, and the other counts give the number followed by "plików".
  const std::vector<Case> cases = {
      {0, "chce wysłać Ci 0 plików"},   {1, "chce wysłać Ci plik"},
      {2, "chce wysłać Ci 2 plików"},   {5, "chce wysłać Ci 5 plików"},
      {12, "chce wysłać Ci 12 plików"}, {22, "chce wysłać Ci 22 plików"},
  };
  // The count is added to the failure message, which shows at once which plural group went wrong.
  for (const Case& c : cases) EXPECT_EQ(pl().receivePage.subTitle(c.n), c.expected) << c.n;
  // The Polish rule names 2 "few"; without that form the other form stands in.
  const Translations bare(AppLocale::pl);
  // Without a resolver passed in, 2 must still reach the same sentence as in the table above, so
  // the fallback does not depend on the installed rule.
  EXPECT_EQ(bare.receivePage.subTitle(2), "chce wysłać Ci 2 plików");
  EXPECT_TRUE(bare.meta().overrides.empty());
  // Polish leaves the alias words to English, so the texts drawn from its table must recognize an
  // English adjective and fruit.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(pl())));
}

}  // namespace
}  // namespace zt::app::pl_texts
