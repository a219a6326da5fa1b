/*
 * Checks the European Portuguese texts, which leave more keys in English than the Brazilian ones
 * do. The first test builds that key set from a shared base, a whole section and a list of single
 * keys, and then samples the English texts a user would see. The others compare chosen texts byte
 * for byte, follow counts into the receive subtitle, and try aliases against the locale's own word
 * lists. They read one const table, built on first use, so their order does not matter.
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
namespace zt::app::pt_pt_texts {
namespace {

// Built once and kept until the program ends, so references to it stay valid in every test. For 0,
// 1 and 2 the installed rule and the European Portuguese one agree: only 1 is singular.
const Translations& ptPt() {
  static const Translations table(AppLocale::ptPt, {}, defaultCardinalResolver(AppLocale::ptPt));
  return table;
}

// The expected set is made in three steps: take the shared keys, remove the alias keys this locale
// translates, then add what it leaves out beyond the shared set. A new translation for a listed
// key therefore fails here until the key is taken off the list.
TEST(PtPtTextsTest, LeavesTheListedKeysThePinDialogAndTheInterfacesToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    // erase is silent about names that are not in the set, so a typo here surfaces only in the
    // comparison of the two sets.
    expected.erase(own);
  }
  // The result is kept in a variable because begin() and end() must come from the same set;
  // calling keysUnder twice would mix iterators of two temporaries. The final dot in the prefix
  // confines it to keys inside that section.
  const std::set<std::string> interfaces = test::keysUnder("networkInterfacesPage.");
  expected.insert(interfaces.begin(), interfaces.end());
  // A set drops duplicates, so a key already brought in by the steps above could be listed here
  // without any effect.
  expected.insert({
      "settingsTab.general.saveWindowPlacementWindows",
      "settingsTab.general.showInContextMenu",
      "settingsTab.network.network",
      "settingsTab.network.useSystemName",
      "settingsTab.network.networkOptions.all",
      "settingsTab.network.networkOptions.filtered",
      "tray.closeWindows",
      "web.enterPin",
      "web.invalidPin",
      "web.tooManyAttempts",
      "dialogs.pin.title",
  });
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ptPt), expected);
  const Translations& p = ptPt();
  EXPECT_EQ(p.tray.closeWindows(), "Exit");
  EXPECT_EQ(p.web.invalidPin(), "Invalid PIN");
  // The dialog title and the web prompt both fall back, and both give the same English words.
  EXPECT_EQ(p.dialogs.pin.title(), "Enter PIN");
  EXPECT_EQ(p.web.enterPin(), "Enter PIN");
  EXPECT_EQ(p.settingsTab.network.useSystemName(), "Use system name");
}

TEST(PtPtTextsTest, QuotedTextsAreByteExact) {
  const Translations& p = ptPt();
  struct Case {
    std::string got;
    std::string expected;
  };
  // The expected strings pin accents, quotes and spacing as well as words. For combination the
  // arguments are adjective then fruit and the output is the reverse: ("Giro", "Ananás") gives
  // "Ananás Giro".
  const std::vector<Case> cases = {
      {std::string(p.appName()), "Zentrove"},
      {std::string(p.locale()), "Português (Portugal)"},
      {std::string(p.aboutPage.title()), "Acerca do Zentrove"},
      {std::string(p.receiveOptionsPage.appDirectory()), "(pasta Zentrove)"},
      {std::string(p.settingsTab.receive.downloads()), "(Descargas)"},
      {std::string(p.settingsTab.network.portWarning()),
       "Pode estar indetectável para outros dispositivos por estar a usar uma porta "
       "personalizada. (Padrão: 51516)"},
      {std::string(p.settingsTab.network.multicastGroupWarning()),
       "Pode estar indetectável para outros dispositivos por estar a usar um endereço multicast "
       "personalizado. (Padrão: 224.0.0.167)"},
      {std::string(p.dialogs.encryptionDisabledNotice.content()),
       "A comunicação agora ocorre via protocolo HTTP não encriptado. Para usar HTTPS, ative a "
       "encriptação novamente."},
      {std::string(p.settingsTab.general.brightnessOptions.dark()), "Escuro"},
      {std::string(p.settingsTab.general.brightnessOptions.light()), "Claro"},
      {std::string(p.settingsTab.general.brightnessOptions.system()), "Sistema"},
      {std::string(p.settingsTab.general.languageOptions.system()), "Sistema"},
      {p.apkPickerPage.apps(4), "4 Aplicações"},
      {p.dialogs.cannotOpenFile.content("d.txt"),
       "Não foi possível abrir \"d.txt\". O ficheiro foi movido, renomeado ou eliminado?"},
      {p.dialogs.fileNameInput.original("e.txt"), "Original: e.txt"},
      {p.progressPage.total.count(3, 10), "Ficheiros: 3 / 10"},
      {p.progressPage.total.size("1 MB", "-"), "Tamanho: 1 MB / -"},
      {p.progressPage.total.speed("2 MB"), "Velocidade: 2 MB/s"},
      {p.progressPage.total.title.sending("-"), "Progresso total (-)"},
      {p.aliasGenerator.combination("Giro", "Ananás"), "Ananás Giro"},
      {std::string(p.chatUi.typeMessage()), "Digite a mensagem"},
      {std::string(p.tray.open()), "Abrir"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // Keys that must show the same words are compared directly, so a change to only one of a pair
  // fails even where no row above quotes it.
  EXPECT_EQ(p.general.confirm(), p.assetPicker.confirm());
  EXPECT_EQ(p.general.files(), p.web.files());
  EXPECT_EQ(p.settingsTab.title(), p.general.settings());
  EXPECT_EQ(p.dialogs.profileEditor.imageTypeLabel(), p.assetPicker.sTypeImageLabel());
  EXPECT_EQ(p.dialogs.errorDialog.title(), p.general.error());
  EXPECT_EQ(p.web.waiting(), p.sendPage.waiting());
  EXPECT_EQ(p.receiveOptionsPage.destination(), p.settingsTab.receive.destination());
}

// Only 1 takes the form without a digit, "um ficheiro"; 0 must read as a plural with its number.
TEST(PtPtTextsTest, ReceiveSubtitle) {
  EXPECT_EQ(ptPt().receivePage.subTitle(0), "quer enviar 0 ficheiros");
  EXPECT_EQ(ptPt().receivePage.subTitle(1), "quer enviar um ficheiro");
  EXPECT_EQ(ptPt().receivePage.subTitle(2), "quer enviar 2 ficheiros");
  // The temporary lives until the end of the full expression, so reading its meta() here is valid.
  EXPECT_TRUE(Translations(AppLocale::ptPt).meta().overrides.empty());
}

// The adjective list repeats words: "Adorável" stands at 0 and 20, "Inteligente" at 5 and 27. The
// repeats count towards the 38 entries, so removing them would shift the later positions and fail
// the test.
TEST(PtPtTextsTest, AliasesAreAFruitThenAnAdjectiveFromItsOwnLists) {
  const std::vector<std::string> adjectives = ptPt().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = ptPt().aliasGenerator.fruits();
  // A wrong size must stop the test here, before index 27 or back() reads past the end of a short
  // list.
  ASSERT_EQ(adjectives.size(), 38u);
  ASSERT_EQ(fruits.size(), 29u);
  EXPECT_EQ(adjectives[0], "Adorável");
  EXPECT_EQ(adjectives[20], "Adorável");
  EXPECT_EQ(adjectives[5], "Inteligente");
  EXPECT_EQ(adjectives[27], "Inteligente");
  EXPECT_EQ(adjectives.back(), "Sábio");
  EXPECT_EQ(fruits.front(), "Maçã");
  EXPECT_EQ(fruits[10], "Côco");
  EXPECT_EQ(fruits[22], "Pêra");
  EXPECT_EQ(fruits.back(), "Tomate");

  const AliasGeneratorTexts texts = aliasGeneratorTexts(ptPt());
  struct Case {
    std::string alias;
    bool generated;
  };
  // "Côco Inteligente" joins fruit 10 with an adjective that occurs twice, so a repeated word is
  // still recognised. "Giro Ananás" uses known words in the wrong order and is refused.
  const std::vector<Case> cases = {
      {"Ananás Giro", true},
      {"Côco Inteligente", true},
      {"Giro Ananás", false},
      {"Cute Mango", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app::pt_pt_texts
