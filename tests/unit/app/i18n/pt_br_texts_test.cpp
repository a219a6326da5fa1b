/*
 * Checks the Brazilian Portuguese texts through one shared table built with the default cardinal
 * resolver. The first test fixes the exact set of keys that still read in English, and the next
 * compares chosen texts byte for byte and pairs of keys that must agree. The last two follow a
 * count into the form of the receive subtitle, and the locale's own word lists into the check for
 * generated aliases. The table is const and built on first use, so the tests do not depend on
 * their order.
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
namespace zt::app::pt_br_texts {
namespace {

// A local static is built once, on the first call, and outlives the references the tests hold. The
// empty braces mean no overrides. The resolver matters for 0: the Brazilian rule counts 0 as
// singular, while the installed one sends it to the plural form.
const Translations& ptBr() {
  static const Translations table(AppLocale::ptBr, {}, defaultCardinalResolver(AppLocale::ptBr));
  return table;
}

// Starts from the key set shared with other locales and takes out the three alias keys, since this
// locale has its own words. Set equality works both ways: it fails when a translated key is lost
// and also when a key expected in English gains a text.
TEST(PtBrTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    // Erasing an absent key does nothing, so a misspelt name leaves the real key in the set and
    // shows up in the comparison below.
    expected.erase(own);
  }
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ptBr), expected);
  EXPECT_EQ(ptBr().apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(ptBr().chatUi.searchChats(), "Search chats");
  // A text that falls back still gets its parameter: "1.9" ends up inside the English pattern.
  EXPECT_EQ(ptBr().settingsTab.other.versionLabel("1.9"), "Version: 1.9");
}

TEST(PtBrTextsTest, QuotedTextsAreByteExact) {
  const Translations& p = ptBr();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Rows with parameters show where the values land. combination takes the adjective first but
  // puts the fruit first, so ("Doce", "Manga") gives "Manga Doce". speed adds "/s" itself, while
  // size prints its two strings as they come, "-" included.
  const std::vector<Case> cases = {
      {std::string(p.appName()), "Zentrove"},
      {std::string(p.locale()), "Português (Brasil)"},
      {std::string(p.aboutPage.title()), "Sobre Zentrove"},
      {std::string(p.receiveOptionsPage.appDirectory()), "(pasta Zentrove)"},
      {std::string(p.settingsTab.receive.downloads()), "(Downloads)"},
      {std::string(p.settingsTab.general.showInContextMenu()),
       "Mostrar Zentrove no menu de contexto"},
      {std::string(p.networkInterfacesPage.info()),
       "Por padrão, o Zentrove utiliza todas as interfaces de rede disponíveis. Você pode excluir "
       "as redes indesejadas aqui. É necessário reiniciar o servidor para aplicar as alterações."},
      {std::string(p.settingsTab.network.portWarning()),
       "Você pode estar indetectável para outros dispositivos por estar usando uma porta "
       "customizada. (Padrão: 51516)"},
      {std::string(p.settingsTab.network.multicastGroupWarning()),
       "Você pode estar indetectável para outros dispositivos por estar usando um endereço "
       "multicast customizado. (Padrão: 224.0.0.167)"},
      {std::string(p.dialogs.encryptionDisabledNotice.content()),
       "A comunicação agora ocorre via protocolo HTTP não criptografado. Para usar HTTPS, ative a "
       "criptografia novamente."},
      {std::string(p.settingsTab.general.brightnessOptions.dark()), "Escuro"},
      {std::string(p.settingsTab.general.brightnessOptions.light()), "Claro"},
      {std::string(p.settingsTab.general.brightnessOptions.system()), "Sistema"},
      {std::string(p.settingsTab.general.languageOptions.system()), "Sistema"},
      {std::string(p.settingsTab.network.networkOptions.all()), "Todos"},
      {std::string(p.settingsTab.network.networkOptions.filtered()), "Filtrado"},
      {p.apkPickerPage.apps(4), "4 Aplicativos"},
      {p.dialogs.cannotOpenFile.content("b.txt"),
       "Não foi possível abrir \"b.txt\". O arquivo foi movido, renomeado ou excluído?"},
      {p.dialogs.fileNameInput.original("c.txt"), "Original: c.txt"},
      {p.progressPage.total.count(3, 10), "Arquivos: 3 / 10"},
      {p.progressPage.total.size("1 MB", "-"), "Tamanho: 1 MB / -"},
      {p.progressPage.total.speed("2 MB"), "Velocidade: 2 MB/s"},
      {p.progressPage.total.title.sending("-"), "Progresso total (-)"},
      {p.aliasGenerator.combination("Doce", "Manga"), "Manga Doce"},
      {std::string(p.chatUi.typeMessage()), "Digite a mensagem"},
      {std::string(p.tray.open()), "Abrir"},
  };
  // EXPECT_EQ goes on after a failure, so one run reports every row that differs.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // These compare two keys with each other, not with a literal: rewording both alike passes,
  // changing only one fails.
  EXPECT_EQ(p.general.confirm(), p.assetPicker.confirm());
  EXPECT_EQ(p.general.files(), p.web.files());
  EXPECT_EQ(p.settingsTab.title(), p.general.settings());
  EXPECT_EQ(p.web.enterPin(), p.dialogs.pin.title());
  EXPECT_EQ(p.dialogs.profileEditor.imageTypeLabel(), p.assetPicker.sTypeImageLabel());
  EXPECT_EQ(p.dialogs.errorDialog.title(), p.general.error());
  EXPECT_EQ(p.web.waiting(), p.sendPage.waiting());
  EXPECT_EQ(p.receiveOptionsPage.destination(), p.settingsTab.receive.destination());
}

// The singular form holds no number, so 1 gives "um arquivo", while 0 and 2 take the form that
// prints the count.
TEST(PtBrTextsTest, ReceiveSubtitle) {
  EXPECT_EQ(ptBr().receivePage.subTitle(0), "quer enviar 0 arquivos");
  EXPECT_EQ(ptBr().receivePage.subTitle(1), "quer enviar um arquivo");
  EXPECT_EQ(ptBr().receivePage.subTitle(2), "quer enviar 2 arquivos");
  EXPECT_TRUE(Translations(AppLocale::ptBr).meta().overrides.empty());
}

TEST(PtBrTextsTest, AliasesAreAFruitThenAnAdjectiveFromItsOwnLists) {
  const std::vector<std::string> adjectives = ptBr().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = ptBr().aliasGenerator.fruits();
  // The sizes use ASSERT because the reads below would be undefined on a shorter list; 28 entries
  // make 27 the last valid index.
  ASSERT_EQ(adjectives.size(), 28u);
  ASSERT_EQ(fruits.size(), 26u);
  EXPECT_EQ(adjectives.front(), "Adorável");
  EXPECT_EQ(adjectives[21], "Formidável");
  EXPECT_EQ(adjectives.back(), "Vigilante");
  EXPECT_EQ(fruits.front(), "Maçã");
  EXPECT_EQ(fruits[23], "Pitanga");
  EXPECT_EQ(fruits.back(), "Tomate");

  const AliasGeneratorTexts texts = aliasGeneratorTexts(ptBr());
  struct Case {
    std::string alias;
    bool generated;
  };
  // The first two aliases pair the first and the last words of both lists. The blanks around the
  // second show that the check ignores outer spaces.
  const std::vector<Case> cases = {
      {"Maçã Adorável", true},  {"  Tomate Vigilante ", true},
      {"Adorável Maçã", false},  // the other order
      {"maçã adorável", false},  // case counts
      {"Cute Mango", false},     // English lists do not apply
  };
  for (const Case& c : cases) {
    // The streamed alias names the failing row, which two bool values would not.
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app::pt_br_texts
