/*
 * Checks the Traditional Chinese (Taiwan) texts of the app against fixed expectations. The tests
 * read a shared translation table built once by a helper, plus the raw locale table where the way
 * a key is stored matters. They pin which keys fall back to English, the exact bytes of chosen
 * texts, groups of keys that must carry the same wording, and how a file count picks its form. The
 * last test also builds a second table without a plural resolver, to show what the resolver
 * changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/locale_table.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::zh_tw_texts {
namespace {

// Built on the first call and kept until the program ends, so references and views taken from it
// stay usable across the tests. The empty second argument means no overrides; the resolver is what
// gives a count of 1 its own wording.
const Translations& zhTw() {
  static const Translations table(AppLocale::zhTw, {}, defaultCardinalResolver(AppLocale::zhTw));
  return table;
}

TEST(ZhTwTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  // Compares the whole set of untranslated keys, so translating one of them or losing a
  // translation both fail here until the expected list is brought in line.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::zhTw), test::versionRowsAndChatLeftToEnglish());
  // Its own link: the PIN dialog reads the web page's text.
  const i18n::TableEntry& pin = i18n::kLocaleTables[static_cast<int>(AppLocale::zhTw)]
                                    ->entries[static_cast<int>(i18n::TextKey::dialogs_pin_title)];
  EXPECT_EQ(pin.kind, i18n::EntryKind::link);
  EXPECT_EQ(pin.link, i18n::TextKey::web_enterPin);

  const Translations& z = zhTw();
  // Keys without a Chinese text give the English one, and parameters are still filled in: a count
  // of 2 yields "Online devices: 2".
  EXPECT_EQ(z.chatUi.send(), "Send");
  EXPECT_EQ(z.chatUi.onlineDevicesCount(2), "Online devices: 2");
  EXPECT_EQ(z.settingsTab.other.versionLabel("1.0"), "Version: 1.0");
}

TEST(ZhTwTextsTest, QuotedTextsAreByteExact) {
  const Translations& z = zhTw();
  // Owned strings on both sides let one list hold plain texts, converted explicitly, next to texts
  // composed from parameters.
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(z.appName()), "臻途"},
      {std::string(z.locale()), "繁體中文 (台灣)"},
      {std::string(z.aboutPage.title()), "關於 Zentrove"},
      {std::string(z.networkInterfacesPage.info()),
       "Zentrove "
       "預設使用所有可用的網路介面，您可於此處排除不想使用的網路。您需要重新啟動伺服器以套用"
       "變更。"},
      {std::string(z.receiveOptionsPage.appDirectory()), "(Zentrove 資料夾)"},
      {std::string(z.settingsTab.general.showInContextMenu()),
       "在檔案功能表「傳送到」項目中顯示 Zentrove"},
      {std::string(z.settingsTab.receive.downloads()), "(下載)"},
      {std::string(z.dialogs.encryptionDisabledNotice.content()),
       "目前的通訊透過未經加密的 HTTP 通訊協定執行。若要使用 HTTPS，請再次啟用加密。"},
      {std::string(z.chatUi.webRtc()), "WebRTC"},
      {std::string(z.settingsTab.network.portWarning()),
       "您可能無法被其他裝置偵測，因為您正在使用自訂通訊埠。(預設：51516)"},
      {std::string(z.settingsTab.network.multicastGroupWarning()),
       "您可能無法被其他裝置偵測，因為您正在使用自訂多點傳送位址。(預設：224.0.0.167)"},
      {z.apkPickerPage.apps(9), "9 個應用程式"},
      {z.progressPage.total.count(3, 10), "檔案：3 / 10"},
      {z.progressPage.total.size("1 MB", "-"), "大小：1 MB / -"},
      {z.progressPage.total.speed("2 MB"), "速度：2 MB/s"},
      {z.progressPage.total.title.sending("-"), "整體進度 (-)"},
      {z.dialogs.cannotOpenFile.content("j.txt"),
       "無法開啟「j.txt」，這個檔案已被移動、重新命名或刪除了嗎？"},
      {z.dialogs.fileNameInput.original("k.txt"), "原始檔案名稱：k.txt"},
      {std::string(z.chatUi.typeMessage()), "輸入訊息"},
      {std::string(z.dialogs.pin.title()), "輸入 PIN 碼"},
      {std::string(z.web.enterPin()), "輸入 PIN 碼"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ZhTwTextsTest, KeysSharingATextAgree) {
  const Translations& z = zhTw();
  struct Pair {
    // The views are read after the list is complete, so list plain table texts here; a text
    // composed on the call would need an owned string.
    std::string_view key;
    std::string_view same;
  };
  const std::vector<Pair> pairs = {
      {z.settingsTab.title(), z.general.settings()},
      {z.general.files(), z.web.files()},
      {z.sendTab.picker.file(), z.web.files()},
      {z.sendTab.selection.title(), z.assetPicker.select()},
      {z.assetPicker.sActionSelectHint(), z.assetPicker.select()},
      {z.settingsTab.general.languageOptions.system(),
       z.settingsTab.general.brightnessOptions.system()},
      {z.general.confirm(), z.assetPicker.confirm()},
      {z.assetPicker.preview(), z.networkInterfacesPage.preview()},
      {z.assetPicker.sActionPreviewHint(), z.networkInterfacesPage.preview()},
      {z.dialogs.profileEditor.imageTypeLabel(), z.assetPicker.sTypeImageLabel()},
      {z.dialogs.errorDialog.title(), z.general.error()},
      {z.receiveOptionsPage.destination(), z.settingsTab.receive.destination()},
      {z.tray.open(), z.general.open()},
      {z.web.waiting(), z.sendPage.waiting()},
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.key, p.same);
}

TEST(ZhTwTextsTest, ReceiveSubtitleAndAliasCheck) {
  // With the resolver, 1 selects the wording with 一個, while 0 and 2 share the general form with
  // the digit put in.
  EXPECT_EQ(zhTw().receivePage.subTitle(0), "要傳送 0 個檔案給您");
  EXPECT_EQ(zhTw().receivePage.subTitle(1), "要傳送一個檔案給您");
  EXPECT_EQ(zhTw().receivePage.subTitle(2), "要傳送 2 個檔案給您");
  const Translations bare(AppLocale::zhTw);
  // Without a resolver there is no special form for one, so the same count comes out with the
  // digit 1.
  EXPECT_EQ(bare.receivePage.subTitle(1), "要傳送 1 個檔案給您");
  EXPECT_TRUE(bare.meta().overrides.empty());
  // An English alias must still be recognised as generated when the check is given the Chinese
  // alias texts.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(zhTw())));
}

}  // namespace
}  // namespace zt::app::zh_tw_texts
