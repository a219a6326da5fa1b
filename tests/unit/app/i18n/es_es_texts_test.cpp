/*
 * Pins the European Spanish table to fixed expectations: which keys stay English, what the getters
 * return byte for byte, which keys share one text, and how counts and random aliases are handled.
 * The tests read one table through es(), which is built on first use and only read afterwards, so
 * they can run in any order. Coverage is compared as a set of key names, while the other tests
 * compare finished text. A change of wording in the Spanish texts has to be made here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::es_es_texts {
namespace {

// The table lives until the program ends, so views into its texts stay usable in every test. The
// resolver is passed for the same locale because it picks the plural form that subTitle uses.
const Translations& es() {
  static const Translations table(AppLocale::esEs, {}, defaultCardinalResolver(AppLocale::esEs));
  return table;
}

TEST(EsEsTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  // Equality fails in both directions: a key that loses its Spanish text shows up as extra, and a
  // key that gains one shows up as missing.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::esEs), test::versionRowsAndChatLeftToEnglish());
  const Translations& e = es();
  EXPECT_EQ(e.apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(e.chatUi.searchChats(), "Search chats");
  // An English fallback still fills in its argument, here "1.4".
  EXPECT_EQ(e.settingsTab.other.versionLabel("1.4"), "Version: 1.4");
}

TEST(EsEsTextsTest, QuotedTextsAreByteExact) {
  const Translations& e = es();
  // Both sides are owned strings, so plain texts and texts formatted from arguments fit in one
  // list.
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(e.appName()), "Zentrove"},
      {std::string(e.locale()), "Español"},
      {std::string(e.aboutPage.title()), "Sobre Zentrove"},
      {std::string(e.receiveOptionsPage.appDirectory()), "(carpeta Zentrove)"},
      {std::string(e.settingsTab.receive.downloads()), "(Descargas)"},
      {std::string(e.settingsTab.general.showInContextMenu()),
       "Mostrar Zentrove en el menú contextual"},
      {std::string(e.networkInterfacesPage.info()),
       "De forma predeterminada, Zentrove utiliza todas las interfaces de red disponibles. Aquí "
       "puede desactivar las redes no deseadas. Debe reiniciar el servidor para aplicar los "
       "cambios."},
      {std::string(e.settingsTab.network.portWarning()),
       "Es posible que no seas visible para otros dispositivos porque estás utilizando un puerto "
       "personalizado. (Puerto por defecto: 51516)"},
      {std::string(e.settingsTab.network.multicastGroupWarning()),
       "Es posible que no seas visible para otros dispositivos porque estás utilizando una "
       "dirección multicast personalizada. (Dirección multicast por defecto: 224.0.0.167)"},
      {std::string(e.dialogs.encryptionDisabledNotice.content()),
       "La comunicación ahora tiene lugar mediante un protocolo HTTP sin encriptar. Para usar "
       "HTTPS, vuelve a habilitar la encriptación."},
      {std::string(e.settingsTab.general.brightnessOptions.dark()), "Oscuro"},
      {std::string(e.settingsTab.general.brightnessOptions.light()), "Claro"},
      {std::string(e.settingsTab.general.brightnessOptions.system()), "Sistema"},
      {std::string(e.settingsTab.general.languageOptions.system()), "Sistema"},
      {std::string(e.settingsTab.network.networkOptions.all()), "Todo"},
      {std::string(e.settingsTab.network.networkOptions.filtered()), "Filtrado"},
      {e.apkPickerPage.apps(2), "2 Apps"},
      {e.dialogs.cannotOpenFile.content("c.doc"),
       "No se ha podido abrir \"c.doc\". ¿Es posible que el archivo se haya movido, renombrado o "
       "eliminado?"},
      {e.dialogs.fileNameInput.original("d.txt"), "Original: d.txt"},
      {e.progressPage.total.count(3, 10), "Archivos: 3 / 10"},
      {e.progressPage.total.size("4 MB", "-"), "Tamaño: 4 MB / -"},
      {e.progressPage.total.speed("5 MB"), "Velocidad: 5 MB/s"},
      {e.progressPage.total.title.sending("-"), "Progreso total (-)"},
      {std::string(e.chatUi.typeMessage()), "Escribe un mensaje"},
      {std::string(e.tray.open()), "Abrir"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every text that differs.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(EsEsTextsTest, KeysSharingATextAgree) {
  const Translations& e = es();
  // The views own nothing, so each getter has to return text that outlives this list; a view of a
  // temporary string would dangle before the loop reads it.
  struct Pair {
    std::string_view key;
    std::string_view same;
  };
  const std::vector<Pair> pairs = {
      {e.general.close(), e.tray.closeWindows()},
      {e.general.confirm(), e.assetPicker.confirm()},
      {e.general.files(), e.web.files()},
      {e.settingsTab.title(), e.general.settings()},
      {e.web.enterPin(), e.dialogs.pin.title()},
      {e.dialogs.profileEditor.imageTypeLabel(), e.assetPicker.sTypeImageLabel()},
      {e.assetPicker.preview(), e.networkInterfacesPage.preview()},
      {e.dialogs.errorDialog.title(), e.general.error()},
      {e.web.waiting(), e.sendPage.waiting()},
      {e.receiveOptionsPage.destination(), e.settingsTab.receive.destination()},
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.key, p.same);
}

TEST(EsEsTextsTest, ReceiveSubtitleAndAliasCheck) {
  // Only 1 takes the form without a digit, "un archivo"; 0 shares the counted plural with 2.
  EXPECT_EQ(es().receivePage.subTitle(0), "quiere enviarte 0 archivos");
  EXPECT_EQ(es().receivePage.subTitle(1), "quiere enviarte un archivo");
  EXPECT_EQ(es().receivePage.subTitle(2), "quiere enviarte 2 archivos");
  EXPECT_TRUE(Translations(AppLocale::esEs).meta().overrides.empty());
  const AliasGeneratorTexts texts = aliasGeneratorTexts(es());
  // The accepted alias is an English adjective followed by an English fruit. A Spanish phrase
  // about the same fruit is not taken for a generated one.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("Mango Bonito", texts));
}

}  // namespace
}  // namespace zt::app::es_es_texts
