/*
 * Pins the French table: the keys it leaves to English, its exact texts and spacing, the keys that
 * share a text, and how it treats a count of zero. The tests share one table from fr(), built with
 * an explicit plural resolver; the subtitle test builds a second one without it to show the
 * difference. A key can be listed as left to English and still return French, because it links to
 * another key and the link is resolved in the French table. The coverage list and the text checks
 * therefore answer different questions and have to be read together.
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
namespace zt::app::fr_texts {
namespace {

// The resolver argument matters more here than its length suggests: without it, a count of 0 would
// select the singular text.
const Translations& fr() {
  static const Translations table(AppLocale::fr, {}, defaultCardinalResolver(AppLocale::fr));
  return table;
}

TEST(FrTextsTest, LeavesTheListedKeysAndMostOfTheChatToEnglish) {
  // French has its own expected set: it starts with the whole chat section, takes out what is
  // translated, and then adds keys from other sections.
  std::set<std::string> expected = test::keysUnder("chatUi.");
  for (const char* translated :
       {"chatUi.loadingOlderMessages", "chatUi.noOlderMessages", "chatUi.webRtc"}) {
    // Requiring exactly one removal catches a misspelled or renamed key, which erase would
    // otherwise ignore. The ASSERT ends the test at once, since the set would be wrong from then
    // on.
    ASSERT_EQ(expected.erase(translated), 1u) << translated;
  }
  // The last four entries are links with no French text of their own. For example, tray.open is
  // listed here, yet the next test expects it to read "Ouvrir".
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
  // The sets must match exactly, so translating one of the listed keys means removing it from the
  // list too.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::fr), expected);

  const Translations& f = fr();
  EXPECT_EQ(f.apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(f.chatUi.searchChats(), "Search chats");
  EXPECT_EQ(f.settingsTab.other.versionLabel("3.1"), "Version: 3.1");
}

TEST(FrTextsTest, QuotedTextsAreByteExact) {
  const Translations& f = fr();
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(f.appName()), "Zentrove"},
      {std::string(f.locale()), "Français"},
      {std::string(f.aboutPage.title()), "À propos de Zentrove"},
      {std::string(f.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
      {std::string(f.settingsTab.receive.downloads()), "(Téléchargements)"},
      {std::string(f.settingsTab.general.launchAtStartup()),
       "Lancer Zentrove à la connexion de l'utilisateur"},
      {std::string(f.settingsTab.general.launchMinimized()),
       "Minimiser Zentrove lors du lancement"},
      {std::string(f.settingsTab.general.showInContextMenu()),
       "Afficher Zentrove dans le menu contextuel"},
      {std::string(f.dialogs.noPermission.title()), "Zentrove n'a pas la permission"},
      {std::string(f.networkInterfacesPage.info()),
       "Par défaut, Zentrove utilise toutes les interfaces réseau disponibles. Vous pouvez exclure "
       "les réseaux indésirables ici. Vous aurez besoin de redémarrer le serveur pour appliquer "
       "les "
       "changements."},
      // An ordinary space before this colon, a no-break space before the next one.
      {std::string(f.settingsTab.network.portWarning()),
       "Il se peut que vous ne soyez pas détecté par d'autres appareils car vous utilisez un port "
       "personnalisé. (par défaut : 51516)"},
      {std::string(f.settingsTab.network.multicastGroupWarning()),
       "Il est possible que vous ne soyez pas détecté par d'autres appareils car vous utilisez une "
       "adresse multicast différente de celle par défaut. (par défaut\u00a0: 224.0.0.167)"},
      {std::string(f.dialogs.encryptionDisabledNotice.content()),
       "La communication s'effectue désormais via le protocole non chiffré HTTP. Pour utiliser "
       "HTTPS, réactivez le chiffrement."},
      {std::string(f.settingsTab.general.brightnessOptions.dark()), "Sombre"},
      {std::string(f.settingsTab.general.brightnessOptions.light()), "Clair"},
      {std::string(f.settingsTab.general.brightnessOptions.system()), "Système"},
      {std::string(f.settingsTab.general.languageOptions.system()), "Système"},
      {std::string(f.settingsTab.network.networkOptions.all()), "Tout"},
      {std::string(f.settingsTab.network.networkOptions.filtered()), "Filtré"},
      {f.apkPickerPage.apps(5), "5 Applications"},
      {f.dialogs.cannotOpenFile.content("x.pdf"),
       "Ne peut pas ouvrir \"x.pdf\". Ce fichier a-t-il été déplacé, renommé ou supprimé ?"},
      {f.dialogs.fileNameInput.original("y.txt"), "Original\u00a0: y.txt"},
      {f.progressPage.total.count(3, 10), "Fichiers\u00a0: 3 / 10"},
      {f.progressPage.total.size("2 Mo", "-"), "Taille\u00a0: 2 Mo / -"},
      {f.progressPage.total.speed("1 Mo"), "Vitesse\u00a0: 1 Mo/s"},
      {f.progressPage.total.title.sending("-"), "Progression totale (-)"},
      // Links read the French target.
      {std::string(f.chatUi.typeMessage()), "Tapez un message"},
      {std::string(f.tray.open()), "Ouvrir"},
  };
  // The comparison is by bytes, so an ordinary space in place of a no-break space fails even
  // though the printed lines look alike.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FrTextsTest, KeysSharingATextAgree) {
  const Translations& f = fr();
  // string_view equality compares characters, not addresses, so two separately stored copies of a
  // text also agree. The viewed text must outlive the list.
  struct Pair {
    std::string_view key;
    std::string_view same;
  };
  // Some pairs join a link to its target, such as web.waiting and sendPage.waiting. Others, such
  // as general.finished and general.done, are both absent from the fallback list and simply have
  // to keep the same wording.
  const std::vector<Pair> pairs = {
      {f.general.close(), f.tray.closeWindows()},
      {f.general.finished(), f.general.done()},
      {f.general.files(), f.web.files()},
      {f.settingsTab.title(), f.general.settings()},
      {f.web.enterPin(), f.dialogs.pin.title()},
      {f.dialogs.profileEditor.imageTypeLabel(), f.assetPicker.sTypeImageLabel()},
      {f.assetPicker.preview(), f.networkInterfacesPage.preview()},
      {f.assetPicker.sTypeOtherLabel(), f.settingsTab.other.title()},
      {f.dialogs.errorDialog.title(), f.general.error()},
      {f.web.waiting(), f.sendPage.waiting()},
      {f.receiveOptionsPage.destination(), f.settingsTab.receive.destination()},
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.key, p.same);
}

TEST(FrTextsTest, ReceiveSubtitleTakesOtherForZeroWithTheInstalledRule) {
  // The singular text says "un fichier" and contains no digit, so 0 has to take the counted form
  // to be true.
  EXPECT_EQ(fr().receivePage.subTitle(0), "veut vous envoyer 0 fichiers");
  EXPECT_EQ(fr().receivePage.subTitle(1), "veut vous envoyer un fichier");
  EXPECT_EQ(fr().receivePage.subTitle(2), "veut vous envoyer 2 fichiers");
  // Built without it, the French rule counts 0 as one.
  const Translations bare(AppLocale::fr);
  // The singular is chosen for 0 here, and the reader is told of one file when there are none.
  // This is why fr() passes a resolver.
  EXPECT_EQ(bare.receivePage.subTitle(0), "veut vous envoyer un fichier");
  EXPECT_TRUE(bare.meta().overrides.empty());
}

TEST(FrTextsTest, AliasCheckKnowsOnlyEnglishCombinations) {
  const AliasGeneratorTexts texts = aliasGeneratorTexts(fr());
  // French has no alias lists of its own, so the texts gathered from its table are the English
  // ones, and only an English adjective with an English fruit is recognized.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("Mangue Mignonne", texts));
}

}  // namespace
}  // namespace zt::app::fr_texts
