/*
 * Checks the Urdu text table: the set of keys that fall back to English, exact wording, keys that
 * must share a text, and the file-count sentence. The fallback test builds its expected set from
 * common helpers and then adds the rows particular to this locale. The other tests read texts
 * through one shared table with the plural resolver installed. Small temporary tables serve where
 * a plain English or Urdu table is needed for comparison.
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
namespace zt::app::ur_texts {
namespace {

// The static table is created once, on first use, and outlives each test, so references and string
// views taken from it do not dangle.
const Translations& ur() {
  static const Translations table(AppLocale::ur, {}, defaultCardinalResolver(AppLocale::ur));
  return table;
}

TEST(UrTextsTest, LeavesTheInterfacesListedRowsAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  // Kept in a local because begin() and end() in the insert below must come from the same set
  // object.
  const std::set<std::string> interfaces = test::keysUnder("networkInterfacesPage.");
  expected.insert(interfaces.begin(), interfaces.end());
  // These rows come on top of the interface page. A set ignores duplicates, so a key that the
  // common helper already lists would do no harm here.
  expected.insert({"settingsTab.network.network", "settingsTab.network.useSystemName",
                   "settingsTab.network.networkOptions.all",
                   "settingsTab.network.networkOptions.filtered"});
  // Compared as whole sets, so both an extra and a missing fallback fail. The getter checks that
  // follow show that such keys really read as English, with arguments filled in: 3 gives "Online
  // devices: 3".
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ur), expected);
  EXPECT_EQ(ur().settingsTab.network.useSystemName(), "Use system name");
  EXPECT_EQ(ur().chatUi.send(), "Send");
  EXPECT_EQ(ur().chatUi.onlineDevicesCount(3), "Online devices: 3");
  EXPECT_EQ(ur().settingsTab.other.versionLabel("1.0"), "Version: 1.0");
}

TEST(UrTextsTest, QuotedTextsAreByteExact) {
  const Translations& u = ur();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Expected strings are compared byte for byte, including the Urdu full stop and the spaces at
  // the end of joined literal pieces. Some rows are in English, such as the folder name and the
  // encryption notice, and they are pinned in that form.
  const std::vector<Case> cases = {
      {std::string(u.appName()), "Zentrove"},
      {std::string(u.locale()), "اردو"},
      {std::string(u.aboutPage.title()), "کے بارے میں Zentrove"},
      {std::string(u.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
      {std::string(u.settingsTab.receive.downloads()), "(ڈاؤن لوڈ)"},
      {std::string(u.settingsTab.general.showInContextMenu()),
       "سیاق و سباق کے مینو میں Zentrove دکھائیں"},
      {std::string(u.settingsTab.network.portWarning()),
       "ہو سکتا ہے آپ کو دوسرے آلات سے پتہ نہ چل سکے کیونکہ آپ حسب ضرورت پورٹ استعمال کر رہے ہیں۔ "
       "(پہلے سے طے شدہ: 51516)"},
      {std::string(u.settingsTab.network.multicastGroupWarning()),
       "ہو سکتا ہے آپ کو دوسرے آلات سے پتہ نہ لگے کیونکہ آپ حسب ضرورت ملٹی کاسٹ ایڈریس استعمال کر "
       "رہے ہیں۔ (پہلے سے طے شدہ: 224.0.0.167)"},
      {std::string(u.dialogs.encryptionDisabledNotice.title()), "Encryption disabled"},
      {std::string(u.dialogs.encryptionDisabledNotice.content()),
       "Communication now takes place via the unencrypted HTTP protocol. To use HTTPS, enable "
       "encryption again."},
      {u.apkPickerPage.apps(5), "5 ایپس"},
      {u.dialogs.cannotOpenFile.content("h.txt"),
       "\"h.txt\" کھول نہیں سکتا۔ کیا یہ فائل منتقل ہوگئی ہے، نام تبدیل ہوگیا ہے یا حذف ہوگئی ہے؟"},
      {u.dialogs.fileNameInput.original("i.txt"), "اصل: i.txt"},
      {u.progressPage.total.count(3, 10), "فائلوں: 3 / 10"},
      {u.progressPage.total.size("1 MB", "-"), "سائز: 1 MB / -"},
      {u.progressPage.total.speed("2 MB"), "رفتار: 2 MB/s"},
      {u.progressPage.total.title.sending("-"), "کل پیش رفت (-)"},
      {std::string(u.chatUi.typeMessage()), "پیغام ٹائپ کریں۔"},
      {std::string(u.general.close()), "بند کریں"},
      {std::string(u.tray.closeWindows()), "بند کریں"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // The notice is in English words, yet it is the Urdu table's own text and must differ from the
  // English table's. The temporary table lives until the comparison ends, so a view into it is
  // still valid there.
  EXPECT_NE(u.dialogs.encryptionDisabledNotice.content(),
            Translations(AppLocale::en).dialogs.encryptionDisabledNotice.content());
  // From here on, pairs of keys are compared with each other and not with a literal. Changing the
  // wording of both passes; changing only one fails.
  EXPECT_EQ(u.general.confirm(), u.assetPicker.confirm());
  EXPECT_EQ(u.dialogs.profileEditor.imageTypeLabel(), u.assetPicker.sTypeImageLabel());
  EXPECT_EQ(u.assetPicker.sActionSelectHint(), u.assetPicker.select());
  EXPECT_EQ(u.web.enterPin(), u.dialogs.pin.title());
  EXPECT_EQ(u.settingsTab.general.languageOptions.system(),
            u.settingsTab.general.brightnessOptions.system());
  EXPECT_EQ(u.settingsTab.title(), u.general.settings());
  EXPECT_EQ(u.dialogs.errorDialog.title(), u.general.error());
  EXPECT_EQ(u.tray.open(), u.general.open());
  EXPECT_EQ(u.web.waiting(), u.sendPage.waiting());
  EXPECT_EQ(u.receiveOptionsPage.destination(), u.settingsTab.receive.destination());
}

TEST(UrTextsTest, ReceiveSubtitleAndAliasCheck) {
  // Zero takes the plural sentence with its digit, while 1 takes a sentence with the word for one
  // and no digit.
  EXPECT_EQ(ur().receivePage.subTitle(0), "آپ کو 0 فائلیں بھیجنا چاہتا ہے۔");
  EXPECT_EQ(ur().receivePage.subTitle(1), "آپ کو ایک فائل بھیجنا چاہتا ہے۔");
  EXPECT_EQ(ur().receivePage.subTitle(2), "آپ کو 2 فائلیں بھیجنا چاہتا ہے۔");
  // A table made from the locale alone must start with no overrides.
  EXPECT_TRUE(Translations(AppLocale::ur).meta().overrides.empty());
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(ur())));
}

}  // namespace
}  // namespace zt::app::ur_texts
