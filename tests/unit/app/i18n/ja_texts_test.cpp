/*
 * Checks the Japanese texts, taken from one shared table that is built on first use with the
 * installed plural rule. The expected fallback set is put together from the common set plus the
 * network keys Japanese leaves out, then compared with the absent entries of its table. Further
 * tests pin texts byte for byte, require certain keys to agree, and compare the subtitle with that
 * of a second table built without a resolver.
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
namespace zt::app::ja_texts {
namespace {

// A function-local static, so the table is ready whenever the first test asks for it and outlives
// the views that the tests below keep.
const Translations& ja() {
  static const Translations table(AppLocale::ja, {}, defaultCardinalResolver(AppLocale::ja));
  return table;
}

TEST(JaTextsTest, LeavesTheNetworkInterfacesAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  const std::set<std::string> interfaces = test::keysUnder("networkInterfacesPage.");
  // Stops the test when the prefix no longer finds these five keys. With an empty set the insert
  // below would add nothing, and the comparison would fail far from its cause.
  ASSERT_EQ(interfaces.size(), 5u);
  expected.insert(interfaces.begin(), interfaces.end());
  // These network keys lie outside the networkInterfacesPage prefix, so keysUnder cannot find them
  // and they are listed by hand.
  expected.insert({"settingsTab.network.network", "settingsTab.network.networkOptions.all",
                   "settingsTab.network.networkOptions.filtered"});
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ja), expected);

  const Translations& j = ja();
  EXPECT_EQ(j.chatUi.send(), "Send");
  EXPECT_EQ(j.networkInterfacesPage.title(), "Network Interfaces");
  EXPECT_EQ(j.chatUi.onlineDevicesCount(2), "Online devices: 2");
  // The way two alias words are joined also comes from English here: adjective, blank, fruit.
  EXPECT_EQ(j.aliasGenerator.combination("Cute", "Mango"), "Cute Mango");
}

TEST(JaTextsTest, QuotedTextsAreByteExact) {
  const Translations& j = ja();
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(j.appName()), "Zentrove"},
      {std::string(j.locale()), "日本語"},
      {std::string(j.aboutPage.title()), "Zentroveについて"},
      {std::string(j.receiveOptionsPage.appDirectory()), "(Zentrove フォルダー)"},
      {std::string(j.settingsTab.general.showInContextMenu()),
       "コンテキストメニューにZentroveを表示"},
      {std::string(j.settingsTab.receive.downloads()), "(ダウンロード)"},
      {std::string(j.dialogs.encryptionDisabledNotice.content()),
       "これより、通信は暗号化されていないHTTPプロトコルで行われます。HTTPSを使用するには、暗号化を"
       "再度有効にしてください。"},
      {std::string(j.chatUi.webRtc()), "WebRTC"},
      {std::string(j.receivePage.subTitleLink()), "がリンクを送信しました:"},
      {std::string(j.receivePage.subTitleMessage()), "がメッセージを送信しました:"},
      {std::string(j.settingsTab.network.portWarning()),
       "ポートが変更されているため、このデバイスが他のデバイスから検出されなくなる場合があります。"
       "(デフォルト: 51516)"},
      {std::string(j.settingsTab.network.multicastGroupWarning()),
       "マルチキャストアドレスが変更されているため、他のデバイスから検出されなくなる場合があります"
       "。"
       "(デフォルト: 224.0.0.167)"},
      {j.apkPickerPage.apps(4), "4 個"},
      {j.progressPage.total.count(3, 10), "ファイル: 3 / 10"},
      {j.progressPage.total.size("1 MB", "-"), "サイズ: 1 MB / -"},
      {j.progressPage.total.speed("2 MB"), "速度: 2 MB/s"},
      {j.progressPage.total.title.sending("-"), "総進捗 (-)"},
      {j.dialogs.cannotOpenFile.content("a.txt"),
       "\"a.txt\"を開けませんでした。ファイルが移動、改名、削除された可能性があります。"},
      {j.dialogs.fileNameInput.original("b.txt"), "元の名前: b.txt"},
      {std::string(j.chatUi.typeMessage()), "メッセージを入力"},
      {std::string(j.web.enterPin()), "PINコードを入力"},
      {std::string(j.dialogs.pin.title()), "PINコードを入力"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(JaTextsTest, KeysSharingATextAgree) {
  const Translations& j = ja();
  // Views are enough because both sides come from the long-lived table. A text composed from
  // arguments does not belong here, since its temporary string would be gone before the loop reads
  // it.
  struct Pair {
    std::string_view key;
    std::string_view same;
  };
  const std::vector<Pair> pairs = {
      {j.settingsTab.title(), j.general.settings()},
      {j.general.files(), j.web.files()},
      {j.sendTab.picker.file(), j.web.files()},
      {j.sendTab.selection.title(), j.assetPicker.select()},
      {j.assetPicker.sActionSelectHint(), j.assetPicker.select()},
      {j.settingsTab.general.languageOptions.system(),
       j.settingsTab.general.brightnessOptions.system()},
      {j.general.confirm(), j.assetPicker.confirm()},
      {j.assetPicker.sActionPreviewHint(), j.assetPicker.preview()},
      {j.dialogs.profileEditor.imageTypeLabel(), j.assetPicker.sTypeImageLabel()},
      {j.dialogs.errorDialog.title(), j.general.error()},
      {j.receiveOptionsPage.destination(), j.settingsTab.receive.destination()},
      {j.tray.open(), j.general.open()},
      {j.web.waiting(), j.sendPage.waiting()},
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.key, p.same);
  // Agreement alone would also hold if both keys read the English "Open", so this line rules that
  // out.
  EXPECT_NE(j.tray.open(), "Open");
}

TEST(JaTextsTest, ReceiveSubtitleAndAliasCheck) {
  // With the resolver installed, one file has a wording without a number, while 0 and 2 print
  // their count.
  EXPECT_EQ(ja().receivePage.subTitle(0), "が 0 件のファイルを送信しようとしています。");
  EXPECT_EQ(ja().receivePage.subTitle(1), "がファイルを送信しようとしています。");
  EXPECT_EQ(ja().receivePage.subTitle(2), "が 2 件のファイルを送信しようとしています。");
  // Without the installed resolver Japanese has no singular.
  const Translations bare(AppLocale::ja);
  // The same count of 1 takes the counted wording here, "1 件", which shows that the resolver and
  // not the table chooses the form above.
  EXPECT_EQ(bare.receivePage.subTitle(1), "が 1 件のファイルを送信しようとしています。");
  EXPECT_TRUE(bare.meta().overrides.empty());
  // Recognised because Japanese leaves the alias lists to English, as the first test's expected
  // set includes them.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(ja())));
}

}  // namespace
}  // namespace zt::app::ja_texts
