/*
 * Checks the Simplified Chinese text table, where only nine keys are left to English. Five of
 * these are links, which still show Chinese because they read their target key from the current
 * table; one test lists the keys and another compares the texts they show. Further tests pin exact
 * wording, the plural choice with and without the resolver, and the alias word lists with their
 * joining word. Two static tables, Chinese and English, are shared, and the string views compared
 * here depend on them staying alive.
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
namespace zt::app::zh_cn_texts {
namespace {

// Static storage keeps this table alive to the end of the program, which the string views
// collected in the link test rely on.
const Translations& zhCn() {
  static const Translations table(AppLocale::zhCn, {}, defaultCardinalResolver(AppLocale::zhCn));
  return table;
}

// The reference for fallback checks. It has no plural resolver, and the texts read from it here do
// not depend on one.
const Translations& english() {
  static const Translations table(AppLocale::en);
  return table;
}

TEST(ZhCnTextsTest, LeavesOnlyRemainingTimeAndTheKeptLinksToEnglish) {
  // The first four keys are real English fallbacks. The other five are links kept from English, so
  // being listed here does not mean that the user sees English.
  const std::set<std::string> expected = {
      "progressPage.remainingTime.days",
      "progressPage.remainingTime.hours",
      "progressPage.remainingTime.minutes",
      "progressPage.remainingTime.seconds",
      "chatUi.typeMessage",
      "dialogs.errorDialog.title",
      "tray.open",
      "receiveOptionsPage.destination",
      "web.waiting",
  };
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::zhCn), expected);
  // Written out, yet the same letters as English: names.
  EXPECT_EQ(test::ownTextsEqualToEnglish(AppLocale::zhCn),
            (std::set<std::string>{"chatUi.webRtc", "assetPicker.gifIndicator"}));

  const Translations& zh = zhCn();
  const Translations& en = english();
  // The seconds arrive already padded: "07" is placed after "0:" as it stands, giving "0:07".
  EXPECT_EQ(zh.progressPage.remainingTime.seconds("07"), "0:07");
  EXPECT_EQ(zh.progressPage.remainingTime.minutes(3, "07"),
            en.progressPage.remainingTime.minutes(3, "07"));
  // The units d, h and m stay in Latin letters because this key has no Chinese text of its own.
  EXPECT_EQ(zh.progressPage.remainingTime.days(1, 2, 3), "1d 2h 3m");
}

TEST(ZhCnTextsTest, QuotedTextsAreByteExact) {
  const Translations& zh = zhCn();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Full-width and ASCII punctuation both occur and are compared byte for byte: the count text
  // uses a full-width colon, while the total title keeps ASCII brackets. The app name is
  // translated by itself but stays "Zentrove" inside longer sentences. The alias row shows the
  // joining word: "可爱" and "芒果" become "可爱的芒果".
  const std::vector<Case> cases = {
      {std::string(zh.appName()), "臻途"},
      {std::string(zh.locale()), "简体中文"},
      {std::string(zh.aboutPage.title()), "关于 Zentrove"},
      {std::string(zh.networkInterfacesPage.info()),
       "默认情况下，Zentrove 使用所有可用的网络接口。您可以在此处排除不需要的网络接口。"
       "您需要重新启动服务器以应用更改。"},
      {std::string(zh.receiveOptionsPage.appDirectory()), "(Zentrove 文件夹)"},
      {std::string(zh.settingsTab.general.showInContextMenu()),
       "在“发送到...”文件菜单中显示 Zentrove"},
      {std::string(zh.settingsTab.receive.downloads()), "(下载)"},
      {std::string(zh.dialogs.encryptionDisabledNotice.content()),
       "正在通过未加密的 HTTP 协议连接。要使用 HTTPS 协议，请开启加密选项。"},
      {std::string(zh.chatUi.webRtc()), "WebRTC"},
      {std::string(zh.chatUi.webrtcOnlyHint()),
       "当前目标仅通过 WebRTC 发现。正在执行局域网端点预检查；如果失败，请手动添加对端 IP:端口。"},
      {std::string(zh.settingsTab.network.portWarning()),
       "由于正在使用自定义端口，你可能不会被其他设备检测到。（默认端口：51516）"},
      {std::string(zh.settingsTab.network.multicastGroupWarning()),
       "由于正在使用自定义多播地址，你可能不会被其他设备检测到。（默认地址：224.0.0.167）"},
      {zh.chatUi.onlineDevicesCount(7), "在线设备：7"},
      {zh.apkPickerPage.apps(12), "12 个应用"},
      {zh.progressPage.total.count(3, 10), "文件：3 / 10"},
      {zh.progressPage.total.size("1 MB", "-"), "大小：1 MB / -"},
      {zh.progressPage.total.speed("2 MB"), "速度：2 MB/s"},
      {zh.progressPage.total.title.sending("-"), "总进度 (-)"},
      {zh.dialogs.cannotOpenFile.content("a b.txt"),
       "无法打开 “a b.txt”。这个文件是否已被移动、重命名或删除？"},
      {zh.dialogs.fileNameInput.original("旧.txt"), "原名：旧.txt"},
      {zh.settingsTab.other.versionLabel("1.2.0"), "版本：1.2.0"},
      {zh.aliasGenerator.combination("可爱", "芒果"), "可爱的芒果"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ZhCnTextsTest, LinksAndSharedTextsShowTheChineseTarget) {
  const Translations& zh = zhCn();
  struct Pair {
    // Holds the displayed text read through the key, not the key's path. It is a view, so the
    // table it comes from must outlive the list.
    std::string_view key;
    std::string_view same;
  };
  const std::vector<Pair> pairs = {
      // The links kept from English.
      {zh.tray.open(), zh.general.open()},
      {zh.web.waiting(), zh.sendPage.waiting()},
      {zh.chatUi.typeMessage(), zh.dialogs.messageInput.title()},
      {zh.dialogs.errorDialog.title(), zh.general.error()},
      {zh.receiveOptionsPage.destination(), zh.settingsTab.receive.destination()},
      // Keys written with another key's text.
      {zh.settingsTab.title(), zh.general.settings()},
      {zh.receiveOptionsPage.title(), zh.general.settings()},
      {zh.general.files(), zh.web.files()},
      {zh.sendTab.picker.file(), zh.web.files()},
      {zh.sendTab.selection.title(), zh.assetPicker.select()},
      {zh.assetPicker.sActionSelectHint(), zh.assetPicker.select()},
      {zh.settingsTab.general.languageOptions.system(),
       zh.settingsTab.general.brightnessOptions.system()},
      {zh.general.confirm(), zh.assetPicker.confirm()},
      {zh.web.enterPin(), zh.dialogs.pin.title()},
      {zh.assetPicker.preview(), zh.networkInterfacesPage.preview()},
      {zh.assetPicker.sActionPreviewHint(), zh.networkInterfacesPage.preview()},
      {zh.dialogs.profileEditor.imageTypeLabel(), zh.assetPicker.sTypeImageLabel()},
      {zh.chatUi.videoLabel(), zh.assetPicker.sTypeVideoLabel()},
      {zh.chatUi.chatTitle(), zh.chatUi.chatsTab()},
  };
  // Equality alone would also hold if both sides had fallen back to English, so the two checks
  // after the loop pin a Chinese literal and a difference from the English table.
  for (const Pair& p : pairs) EXPECT_EQ(p.key, p.same);
  EXPECT_EQ(zh.tray.open(), "打开");
  EXPECT_NE(zh.web.waiting(), english().web.waiting());
}

TEST(ZhCnTextsTest, ReceiveSubtitleTakesOtherForZeroAndTwo) {
  const Translations& zh = zhCn();
  EXPECT_EQ(zh.receivePage.subTitle(0), "想要发送给你 0 个文件");
  // The singular sentence uses the word for one and has no digit, so this line fails if the
  // resolver is not installed.
  EXPECT_EQ(zh.receivePage.subTitle(1), "想要发送给你一个文件");
  EXPECT_EQ(zh.receivePage.subTitle(2), "想要发送给你 2 个文件");
  // Without the installed resolver the built-in rule for "zh" has no singular.
  const Translations bare(AppLocale::zhCn);
  EXPECT_EQ(bare.receivePage.subTitle(1), "想要发送给你 1 个文件");
  EXPECT_TRUE(bare.meta().overrides.empty());
}

TEST(ZhCnTextsTest, AliasListsKeepTheirOrderAndJoinWithDe) {
  const Translations& zh = zhCn();
  const std::vector<std::string> adjectives = zh.aliasGenerator.adjectives();
  const std::vector<std::string> fruits = zh.aliasGenerator.fruits();
  // Fatal checks, because the fixed indexes below, up to 36, would read past the end of a shorter
  // list.
  ASSERT_EQ(adjectives.size(), 38u);
  ASSERT_EQ(fruits.size(), 26u);
  EXPECT_EQ(adjectives.front(), "迷人");
  EXPECT_EQ(adjectives[10], "有活力");
  EXPECT_EQ(adjectives.back(), "智慧");
  // The words that stand twice, at their places.
  EXPECT_EQ(adjectives[5], "聪明");
  EXPECT_EQ(adjectives[31], "聪明");
  EXPECT_EQ(adjectives[24], "整洁");
  EXPECT_EQ(adjectives[36], "整洁");
  EXPECT_EQ(adjectives[28], "强大");
  EXPECT_EQ(adjectives[35], "强大");
  EXPECT_EQ(fruits.front(), "苹果");
  EXPECT_EQ(fruits[19], "梨");
  EXPECT_EQ(fruits.back(), "番茄");

  // Takes the words and the joining rule from the Chinese table, so recognition follows that
  // table's language.
  const AliasGeneratorTexts texts = aliasGeneratorTexts(zh);
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("可爱的芒果", texts));
  // Uses "强大", one of the repeated adjectives, with the last fruit in the list, so the search has
  // to reach the end.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("强大的番茄", texts));
  // The same two words joined by a space are rejected: the words must be joined the way the table
  // joins them.
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("可爱 芒果", texts));
  // An English pair does not count as generated here, because the words are looked up in the
  // Chinese lists.
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
}

}  // namespace
}  // namespace zt::app::zh_cn_texts
