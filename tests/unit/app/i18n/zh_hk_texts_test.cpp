/*
 * Checks the Hong Kong Chinese text table: fallback keys, links between keys, exact wording and
 * the file-count sentence. Most checks go through the getters of one shared table, but the link
 * test also reads the raw locale table, since a getter shows only the final text and cannot tell a
 * link from a copied string. The fallback test builds its expected set from common helpers plus
 * three network settings. The count sentence has the same form for 0, 1 and 2.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/locale_table.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::zh_hk_texts {
namespace {

using i18n::TextKey;

// Created on first use and shared afterwards. The resolver is installed although the sentence
// tested below reads the same for 1 as for other counts.
const Translations& zhHk() {
  static const Translations table(AppLocale::zhHk, {}, defaultCardinalResolver(AppLocale::zhHk));
  return table;
}

TEST(ZhHkTextsTest, LeavesTheNetworkInterfacesAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  // Stored first so that the insert takes both of its iterators from one set.
  const std::set<std::string> interfaces = test::keysUnder("networkInterfacesPage.");
  expected.insert(interfaces.begin(), interfaces.end());
  expected.insert({"settingsTab.network.network", "settingsTab.network.networkOptions.all",
                   "settingsTab.network.networkOptions.filtered"});
  // An exact match in both directions: translating one of these keys, or dropping another key's
  // text, fails until the expected set is updated.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::zhHk), expected);
  EXPECT_EQ(zhHk().chatUi.send(), "Send");
  EXPECT_EQ(zhHk().networkInterfacesPage.title(), "Network Interfaces");
}

TEST(ZhHkTextsTest, ItsOwnLinksReadTheirTargets) {
  // The array holds pointers and is indexed by the numeric value of the locale, so its order must
  // follow the AppLocale enum.
  const i18n::LocaleTable& table = *i18n::kLocaleTables[static_cast<int>(AppLocale::zhHk)];
  struct Link {
    TextKey key;
    // The key whose text should be shown. Direction matters: dialogs_pin_title points to
    // web_enterPin, not the other way round.
    TextKey target;
  };
  const std::vector<Link> links = {
      {TextKey::assetPicker_confirm, TextKey::general_confirm},
      {TextKey::assetPicker_sActionPreviewHint, TextKey::assetPicker_preview},
      {TextKey::assetPicker_sActionSelectHint, TextKey::assetPicker_select},
      {TextKey::dialogs_pin_title, TextKey::web_enterPin},
      {TextKey::receiveOptionsPage_title, TextKey::general_settings},
      {TextKey::settingsTab_title, TextKey::general_settings},
      {TextKey::web_files, TextKey::general_files},
  };
  for (const Link& l : links) {
    // Entries are indexed by the key's numeric value, so the table needs its entries in TextKey
    // order.
    const i18n::TableEntry& entry = table.entries[static_cast<int>(l.key)];
    // Kind and target are checked separately and without stopping, and keyPath names the key in a
    // failure message. Replacing a link with a copy of its target's text would fail here even
    // though the user would see no change.
    EXPECT_EQ(entry.kind, i18n::EntryKind::link) << keyPath(l.key);
    EXPECT_EQ(entry.link, l.target) << keyPath(l.key);
  }
  const Translations& z = zhHk();
  // Reads the links through the getters as well, to show that following them gives the target's
  // text: the PIN title and web.enterPin both read "輸入密碼".
  EXPECT_EQ(z.dialogs.pin.title(), "輸入密碼");
  EXPECT_EQ(z.web.enterPin(), "輸入密碼");
  EXPECT_EQ(z.settingsTab.title(), "設定");
  EXPECT_EQ(z.receiveOptionsPage.title(), "設定");
  EXPECT_EQ(z.assetPicker.confirm(), z.general.confirm());
  EXPECT_EQ(z.web.files(), z.general.files());
  // The file picker and the selection title are not in the link list above, so only their
  // displayed text is compared, whichever way it is stored.
  EXPECT_EQ(z.sendTab.picker.file(), z.general.files());
  EXPECT_EQ(z.sendTab.selection.title(), z.assetPicker.select());
  EXPECT_EQ(z.settingsTab.general.languageOptions.system(),
            z.settingsTab.general.brightnessOptions.system());
  EXPECT_EQ(z.chatUi.typeMessage(), "輸入訊息");
  EXPECT_EQ(z.tray.open(), z.general.open());
}

TEST(ZhHkTextsTest, QuotedTextsAreByteExact) {
  const Translations& z = zhHk();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Brackets, colons and corner quotes are full-width here and compared byte for byte. The total
  // title differs from the other locales in form: "-" gives "進度：-", with no brackets around the
  // value.
  const std::vector<Case> cases = {
      {std::string(z.appName()), "臻途"},
      {std::string(z.locale()), "繁體中文 (香港)"},
      {std::string(z.aboutPage.title()), "關於 Zentrove"},
      {std::string(z.receiveOptionsPage.appDirectory()), "（Zentrove 資料夾）"},
      {std::string(z.settingsTab.general.showInContextMenu()),
       "喺檔案功能表嘅「傳送到」項目顯示 Zentrove"},
      {std::string(z.settingsTab.receive.downloads()), "（下載資料夾）"},
      {std::string(z.dialogs.encryptionDisabledNotice.content()),
       "而家會透過未經加密嘅 HTTP 協定嚟通訊。要用 HTTPS 請開返加密。"},
      {std::string(z.settingsTab.network.port()), "Port"},
      {std::string(z.settingsTab.network.server()), "Server"},
      {std::string(z.chatUi.webRtc()), "WebRTC"},
      {std::string(z.settingsTab.network.portWarning()),
       "改 port 嘅話其他裝置有機會偵測唔到你。（預設：51516）"},
      {std::string(z.settingsTab.network.multicastGroupWarning()),
       "用自訂多播地址嘅話其他裝置有機會偵測唔到你。（預設：224.0.0.167）"},
      {z.apkPickerPage.apps(2), "2 個應用程式"},
      {z.progressPage.total.count(3, 10), "檔案：3 / 10"},
      {z.progressPage.total.size("1 MB", "-"), "大細：1 MB / -"},
      {z.progressPage.total.speed("2 MB"), "速度：2 MB/s"},
      {z.progressPage.total.title.sending("-"), "進度：-"},
      {z.dialogs.cannotOpenFile.content("l.txt"),
       "檔案「l.txt」開唔到喎，係咪畀人郁過、改過名或者剷走咗？"},
      {z.dialogs.fileNameInput.original("m.txt"), "原名：m.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ZhHkTextsTest, ReceiveSubtitleAndAliasCheck) {
  EXPECT_EQ(zhHk().receivePage.subTitle(0), "想 send 0 個檔案畀你。");
  // No separate singular wording: 1 appears as a digit, just as 0 and 2 do.
  EXPECT_EQ(zhHk().receivePage.subTitle(1), "想 send 1 個檔案畀你。");
  EXPECT_EQ(zhHk().receivePage.subTitle(2), "想 send 2 個檔案畀你。");
  // Built from the locale alone, the table must carry no overrides.
  EXPECT_TRUE(Translations(AppLocale::zhHk).meta().overrides.empty());
  // English alias pairs are recognised through this table, whereas the Simplified Chinese table
  // rejects the same pair.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(zhHk())));
}

}  // namespace
}  // namespace zt::app::zh_hk_texts
