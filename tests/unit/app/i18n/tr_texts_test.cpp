/*
 * Checks the Turkish texts: the keys left in English, the exact bytes of chosen texts, pairs of
 * keys that must agree, and the receive subtitle. Some rows exist to keep near-identical texts
 * apart, so that merging two keys by mistake is noticed. Turkish has no alias words of its own,
 * and the last test confirms this by accepting an English alias.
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
namespace zt::app::tr_texts {
namespace {

// One const table serves the whole file and is built on first use. For 0, 1 and 2 the resolver and
// the Turkish rule agree that only 1 is singular.
const Translations& tr() {
  static const Translations table(AppLocale::tr, {}, defaultCardinalResolver(AppLocale::tr));
  return table;
}

// The alias keys stay in the shared set, because Turkish does not translate them. Only two keys
// are added to it, and both are then read back in English below.
TEST(TrTextsTest, LeavesTheListedKeysAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  expected.insert({"settingsTab.network.networkOptions.filtered", "networkInterfacesPage.info"});
  // Both sides are full sets, so a failure shows a key that lost its translation as well as one
  // that gained it.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::tr), expected);
  const Translations& t = tr();
  EXPECT_EQ(t.apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(t.settingsTab.network.networkOptions.filtered(), "Filtered");
  EXPECT_EQ(t.networkInterfacesPage.info(),
            "By default, Zentrove uses all available network interfaces. You can exclude unwanted "
            "networks here. You need to restart the server to apply the changes.");
  EXPECT_EQ(t.chatUi.send(), "Send");
  EXPECT_EQ(t.settingsTab.other.versionLabel("3.0"), "Version: 3.0");
}

TEST(TrTextsTest, QuotedTextsAreByteExact) {
  const Translations& t = tr();
  struct Case {
    std::string got;
    std::string expected;
  };
  // The file name opens the Turkish sentence for cannotOpenFile, while in English it follows the
  // verb, so a translation may place its parameter anywhere. "Seç" and "seç" differ only in the
  // case of the first letter, and the comparison is by bytes, so the two keys cannot be swapped or
  // merged.
  const std::vector<Case> cases = {
      {std::string(t.appName()), "Zentrove"},
      {std::string(t.locale()), "Türkçe"},
      {std::string(t.aboutPage.title()), "Zentrove hakkında"},
      {std::string(t.receiveOptionsPage.appDirectory()), "(Zentrove klasörü)"},
      {std::string(t.settingsTab.receive.downloads()), "(İndirilenler)"},
      {std::string(t.settingsTab.general.showInContextMenu()),
       "Zentrove'i bağlam menüsünde göster"},
      {std::string(t.settingsTab.network.portWarning()),
       "Kişiselleştirilmiş bir port kullanıyorsanız ağınızdaki diğer cihazlar tarafından "
       "bulunamayabilirsiniz. (varsayılan: 51516)"},
      // No space before the parenthesis.
      {std::string(t.settingsTab.network.multicastGroupWarning()),
       "Özel çoklu yayın adresini kullandığınız için diğer cihazlar tarafından "
       "algılanamayabilirsiniz.(varsayılan: 224.0.0.167)"},
      {t.apkPickerPage.apps(4), "4 Uygulamalar"},
      {t.dialogs.cannotOpenFile.content("v.txt"),
       "\"v.txt\" dosyası açılamadı. Dosya taşınmış, silinmiş veya ismi değiştirilmiş olabilir "
       "mi?"},
      {t.dialogs.fileNameInput.original("w.txt"), "Orijinal: w.txt"},
      {t.progressPage.total.count(3, 10), "Dosyalar: 3 / 10"},
      {t.progressPage.total.size("1 MB", "-"), "Boyut: 1 MB / -"},
      {t.progressPage.total.speed("2 MB"), "Hız: 2 MB/s"},
      {t.progressPage.total.title.sending("-"), "Toplam ilerleme (-)"},
      {std::string(t.general.files()), "Dosyalar"},
      {std::string(t.web.files()), "Dosyalar"},
      {std::string(t.tray.open()), "Aç"},
      // Close keys keep separate texts.
      {std::string(t.assetPicker.select()), "Seç"},
      {std::string(t.assetPicker.sActionSelectHint()), "seç"},
      {std::string(t.assetPicker.sTypeImageLabel()), "Görüntü"},
      {std::string(t.dialogs.profileEditor.imageTypeLabel()), "Görsel"},
      {std::string(t.chatUi.typeMessage()), std::string(t.dialogs.messageInput.title())},
  };
  // A failing row does not stop the loop.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // These pairs must read the same whatever the wording. The image type labels are not among them,
  // since the rows above expect two different words for them.
  EXPECT_EQ(t.settingsTab.title(), t.general.settings());
  EXPECT_EQ(t.web.enterPin(), t.dialogs.pin.title());
  EXPECT_EQ(t.assetPicker.sActionPreviewHint(), t.assetPicker.preview());
  EXPECT_EQ(t.dialogs.errorDialog.title(), t.general.error());
  EXPECT_EQ(t.web.waiting(), t.sendPage.waiting());
  EXPECT_EQ(t.receiveOptionsPage.destination(), t.settingsTab.receive.destination());
}

// The count form adds "tane" after the number, for 0 as well as 2, while 1 uses "bir" and prints
// no digit.
TEST(TrTextsTest, ReceiveSubtitleAndAliasCheck) {
  EXPECT_EQ(tr().receivePage.subTitle(0), "sana 0 tane dosya göndermek istiyor");
  EXPECT_EQ(tr().receivePage.subTitle(1), "sana bir dosya göndermek istiyor");
  EXPECT_EQ(tr().receivePage.subTitle(2), "sana 2 tane dosya göndermek istiyor");
  // Built from the locale alone, a table reports no overrides, so its texts come from the
  // translation data.
  EXPECT_TRUE(Translations(AppLocale::tr).meta().overrides.empty());
  // Passing "Cute Mango" depends on the English lists and the English order, adjective then fruit.
  // Once Turkish gets its own words, this line and the key set in the first test both have to
  // change.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(tr())));
}

}  // namespace
}  // namespace zt::app::tr_texts
