/*
 * Checks the Vietnamese text table: fallback keys, exact wording, keys that share a text, and the
 * file-count sentence. One table with the plural resolver installed serves the tests, and the last
 * test adds a bare table to show what the resolver changes. The expected fallback set joins a list
 * common to several locales with the network interface page and three network settings. A new
 * translation for one of those keys therefore needs a matching change in the first test.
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
namespace zt::app::vi_texts {
namespace {

// Returns the same table on each call. It is constructed on the first one, with the resolver that
// gives the count 1 its own sentence.
const Translations& vi() {
  static const Translations table(AppLocale::vi, {}, defaultCardinalResolver(AppLocale::vi));
  return table;
}

TEST(ViTextsTest, LeavesTheNetworkInterfacesAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  // One named set supplies both iterators of the insert; two separate keysUnder calls could give a
  // begin and an end from different containers.
  const std::set<std::string> interfaces = test::keysUnder("networkInterfacesPage.");
  expected.insert(interfaces.begin(), interfaces.end());
  expected.insert({"settingsTab.network.network", "settingsTab.network.networkOptions.all",
                   "settingsTab.network.networkOptions.filtered"});
  // Checks the keys as a complete set, so an unexpected fallback is caught even when its text is
  // not read anywhere in this test.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::vi), expected);
  EXPECT_EQ(vi().settingsTab.network.network(), "Network");
  EXPECT_EQ(vi().networkInterfacesPage.whitelist(), "Whitelist");
  EXPECT_EQ(vi().settingsTab.other.versionLabel("4.0"), "Version: 4.0");
}

TEST(ViTextsTest, QuotedTextsAreByteExact) {
  // A short alias for the shared table; it copies nothing.
  const Translations& v = vi();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Two pairs share a word here: both system options read "Hệ thống", and cancel and the tray's
  // close entry both read "Thoát". Each key has its own row, so changing one of them alone is
  // caught. File names are quoted with plain ASCII quotes, and the unit count comes first: 2 gives
  // "2 Ứng dụng".
  const std::vector<Case> cases = {
      {std::string(v.appName()), "Zentrove"},
      {std::string(v.locale()), "Tiếng Việt"},
      {std::string(v.aboutPage.title()), "Thông tin về Zentrove"},
      {std::string(v.receiveOptionsPage.appDirectory()), "(Thư mục Zentrove)"},
      {std::string(v.settingsTab.receive.downloads()), "(Downloads)"},
      {std::string(v.settingsTab.general.showInContextMenu()), "Hiển thị Zentrove ở danh mục"},
      {std::string(v.settingsTab.network.portWarning()),
       "Các thiết bị khác có thể không nhận diện được thiết bị của bạn, vì bạn đang dùng port tuỳ "
       "chỉnh. (mặc định: 51516)"},
      {std::string(v.settingsTab.network.multicastGroupWarning()),
       "Các thiết bị khác có thể không nhận diện được thiết bị của bạn, vì bạn đang dùng địa chỉ "
       "multicast tuỳ chỉnh. (mặc định: 224.0.0.167)"},
      {std::string(v.settingsTab.general.brightnessOptions.dark()), "Tối"},
      {std::string(v.settingsTab.general.brightnessOptions.light()), "Sáng"},
      {std::string(v.settingsTab.general.brightnessOptions.system()), "Hệ thống"},
      {std::string(v.settingsTab.general.languageOptions.system()), "Hệ thống"},
      {std::string(v.general.cancel()), "Thoát"},
      {std::string(v.tray.closeWindows()), "Thoát"},
      // Written out, in English or international wording.
      {std::string(v.dialogs.quickActions.padZero()), "Pad with zeros"},
      {std::string(v.settingsTab.network.port()), "Port"},
      {std::string(v.settingsTab.network.server()), "Server"},
      {std::string(v.assetPicker.sTypeAudioLabel()), "Audio"},
      {std::string(v.assetPicker.sTypeVideoLabel()), "Video"},
      {v.apkPickerPage.apps(2), "2 Ứng dụng"},
      {v.dialogs.cannotOpenFile.content("z.txt"),
       "Không thể mở \"z.txt\". Có thể tập tin có thể đã bị di chuyển, đổi tên hoặc xoá?"},
      {v.dialogs.fileNameInput.original("a.txt"), "Ban đầu: a.txt"},
      {v.progressPage.total.count(3, 10), "Tập tin: 3 / 10"},
      {v.progressPage.total.size("1 MB", "-"), "Kích thước: 1 MB / -"},
      {v.progressPage.total.speed("2 MB"), "Tốc độ: 2 MB/s"},
      {v.progressPage.total.title.sending("-"), "Tổng tiến độ (-)"},
      {std::string(v.chatUi.typeMessage()), "Nhập tin nhắn"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_EQ(v.general.confirm(), v.assetPicker.confirm());
  // Together with the next check this ties three keys to one word: general.files, web.files and
  // sendTab.picker.file.
  EXPECT_EQ(v.general.files(), v.web.files());
  EXPECT_EQ(v.sendTab.picker.file(), v.web.files());
  EXPECT_EQ(v.settingsTab.title(), v.general.settings());
  EXPECT_EQ(v.web.enterPin(), v.dialogs.pin.title());
  EXPECT_EQ(v.dialogs.errorDialog.title(), v.general.error());
  EXPECT_EQ(v.tray.open(), v.general.open());
  // Only equality is tested here, so this check would also pass if both keys showed the same wrong
  // text.
  EXPECT_EQ(v.web.waiting(), v.sendPage.waiting());
  EXPECT_EQ(v.receiveOptionsPage.destination(), v.settingsTab.receive.destination());
}

TEST(ViTextsTest, ReceiveSubtitleAndAliasCheck) {
  EXPECT_EQ(vi().receivePage.subTitle(0), "muốn gửi cho bạn 0 tập tin");
  // With the resolver, 1 selects the singular sentence, which spells out "một" and shows no digit.
  // Counts 0 and 2 use the general sentence with the number.
  EXPECT_EQ(vi().receivePage.subTitle(1), "muốn gửi cho bạn một tập tin");
  EXPECT_EQ(vi().receivePage.subTitle(2), "muốn gửi cho bạn 2 tập tin");
  const Translations bare(AppLocale::vi);
  // The built-in rule has no singular for Vietnamese, so the same count gives the general sentence
  // with "1". Losing the resolver in vi() would therefore break the check for 1 above.
  EXPECT_EQ(bare.receivePage.subTitle(1), "muốn gửi cho bạn 1 tập tin");
  EXPECT_TRUE(bare.meta().overrides.empty());
  // An English adjective and fruit pair must still be recognised through the Vietnamese table.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(vi())));
}

}  // namespace
}  // namespace zt::app::vi_texts
