/*
 * Checks the Italian texts a user would read, taken from a table built with Italian's plural rule
 * installed. The tests share that table through it(), which builds it on first use and hands out a
 * const reference. One test compares the keys without an Italian entry with the expected set, one
 * compares finished texts byte for byte, and one follows the receive subtitle and the alias check.
 * No test changes shared state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::it_texts {
namespace {

// Built by the first caller and kept until the process ends, so references and views taken from it
// stay valid in every test here. The empty braces pass no overrides, and the resolver is what
// picks a text's form by its count.
const Translations& it() {
  static const Translations table(AppLocale::it, {}, defaultCardinalResolver(AppLocale::it));
  return table;
}

// The set is found from entries marked absent, not from what a getter returns. It therefore holds
// tray.open too, although that key reads "Apri" below: the kept English link leads to an Italian
// text. A key translated later, or dropped, breaks the equality.
TEST(ItTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::it), test::versionRowsAndChatLeftToEnglish());
  const Translations& i = it();
  EXPECT_EQ(i.apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(i.settingsTab.other.versionInfo(), "Version information");
  EXPECT_EQ(i.settingsTab.other.versionLabel("1.0"), "Version: 1.0");
  EXPECT_EQ(i.chatUi.refresh(), "Refresh");
  // A text with a parameter falls back like a plain one, and the argument still lands in the
  // English wording: 3 gives "Online devices: 3".
  EXPECT_EQ(i.chatUi.onlineDevicesCount(3), "Online devices: 3");
}

TEST(ItTextsTest, QuotedTextsAreByteExact) {
  const Translations& i = it();
  // Both sides own their characters, so a text composed from arguments outlives the call that made
  // it. Plain getters are wrapped in std::string because a string_view does not convert to it
  // implicitly.
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(i.appName()), "Zentrove"},
      {std::string(i.locale()), "Italiano"},
      {std::string(i.aboutPage.title()), "Informazioni su Zentrove"},
      {std::string(i.receiveOptionsPage.appDirectory()), "(cartella Zentrove)"},
      {std::string(i.settingsTab.receive.downloads()), "(Download)"},
      {std::string(i.settingsTab.general.showInContextMenu()),
       "Mostra Zentrove nel menù contestuale"},
      {std::string(i.networkInterfacesPage.info()),
       "Per impostazione predefinita, Zentrove utilizza tutte le interfacce di rete disponibili. "
       "È possibile escludere le reti indesiderate. È necessario riavviare il server per applicare "
       "le modifiche."},
      {std::string(i.settingsTab.network.portWarning()),
       "Potresti non essere rilevato da altri dispositivi perché stai utilizzando una porta "
       "personalizzata. (predefinita: 51516)"},
      {std::string(i.settingsTab.network.multicastGroupWarning()),
       "Potresti non essere rilevato dagli altri dispositivi perché stai utilizzando un indirizzo "
       "multicast personalizzato. (predefinito: 224.0.0.167)"},
      {i.apkPickerPage.apps(6), "6 App"},
      {i.dialogs.cannotOpenFile.content("f.txt"),
       "Impossibile aprire \"f.txt\". Hai spostato, rinominato o eliminato il file?"},
      {i.dialogs.fileNameInput.original("g.txt"), "Originale: g.txt"},
      {i.progressPage.total.count(3, 10), "File: 3 / 10"},
      {i.progressPage.total.size("1 MB", "-"), "Dimensione: 1 MB / -"},
      {i.progressPage.total.speed("2 MB"), "Velocità: 2 MB/s"},
      {i.progressPage.total.title.sending("-"), "Progresso complessivo (-)"},
      {std::string(i.networkInterfacesPage.preview()), "Anteprima"},
      {std::string(i.assetPicker.preview()), "Anteprima"},
      {std::string(i.assetPicker.sActionPreviewHint()), "anteprima"},
      {std::string(i.dialogs.profileEditor.imageTypeLabel()), "Immagine"},
      {std::string(i.assetPicker.sTypeImageLabel()), "Immagine"},
      {std::string(i.general.confirm()), "Conferma"},
      {std::string(i.assetPicker.confirm()), "Conferma"},
      {std::string(i.general.files()), "File"},
      {std::string(i.sendTab.picker.file()), "File"},
      {std::string(i.web.files()), "File"},
      {std::string(i.settingsTab.title()), "Impostazioni"},
      {std::string(i.general.settings()), "Impostazioni"},
      {std::string(i.settingsTab.general.languageOptions.system()), "Sistema"},
      {std::string(i.settingsTab.general.brightnessOptions.system()), "Sistema"},
      {std::string(i.web.enterPin()), "Inserisci il PIN"},
      {std::string(i.dialogs.pin.title()), "Inserisci il PIN"},
      {std::string(i.general.done()), "Fatto"},
      {std::string(i.general.finished()), "Completato"},
      {std::string(i.general.close()), "Chiudi"},
      {std::string(i.tray.closeWindows()), "Uscita"},
      {std::string(i.general.skipped()), "Saltato"},
      {std::string(i.web.rejected()), "Rifiutato"},
      {std::string(i.tray.open()), "Apri"},
      {std::string(i.dialogs.errorDialog.title()), "Errore"},
      {std::string(i.chatUi.typeMessage()), "Scrivi un messaggio"},
      {std::string(i.web.waiting()), std::string(i.sendPage.waiting())},
      {std::string(i.receiveOptionsPage.destination()),
       std::string(i.settingsTab.receive.destination())},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ItTextsTest, ReceiveSubtitleAndAliasCheck) {
  // Zero and two take the counted form, while one has a wording of its own without a digit.
  // Passing 1 must therefore not print "1 file".
  EXPECT_EQ(it().receivePage.subTitle(0), "vuole inviarti 0 file");
  EXPECT_EQ(it().receivePage.subTitle(1), "vuole inviarti un file");
  EXPECT_EQ(it().receivePage.subTitle(2), "vuole inviarti 2 file");
  EXPECT_TRUE(Translations(AppLocale::it).meta().overrides.empty());
  // Italian leaves the alias lists to English, so the words known here are the English ones: "Cute
  // Mango" is recognised and an Italian pair is not.
  const AliasGeneratorTexts texts = aliasGeneratorTexts(it());
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("Mango Carino", texts));
}

}  // namespace
}  // namespace zt::app::it_texts
