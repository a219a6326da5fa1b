/*
 * Checks the Korean texts, taken from one table shared by the tests and built on first use with
 * Korean's plural rule. The first test compares the keys that have no Korean entry with the common
 * expected set. The next two pin texts byte for byte and require keys with a common wording to
 * agree. The last follows the receive subtitle through 0, 1 and 2 and checks which alias words
 * count as generated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::ko_texts {
namespace {

// Lives until the process ends, which the string views held by KeysSharingATextAgree depend on. No
// overrides are passed, so a text can come from the Korean or the English table alone.
const Translations& ko() {
  static const Translations table(AppLocale::ko, {}, defaultCardinalResolver(AppLocale::ko));
  return table;
}

TEST(KoTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  // Compared as whole sets, so the test fails both when a listed key gains a Korean entry and when
  // another key loses its own.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ko), test::versionRowsAndChatLeftToEnglish());
  EXPECT_EQ(ko().apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(ko().chatUi.searchChats(), "Search chats");
  // The version argument is filled into the English pattern, so fallback covers texts with
  // parameters as well.
  EXPECT_EQ(ko().settingsTab.other.versionLabel("2.2"), "Version: 2.2");
}

TEST(KoTextsTest, QuotedTextsAreByteExact) {
  const Translations& k = ko();
  // Owned strings on both sides: a text built from arguments is a temporary and would not survive
  // until the loop in a view.
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(k.appName()), "Zentrove"},
      {std::string(k.locale()), "한국어"},
      {std::string(k.aboutPage.title()), "Zentrove 정보"},
      {std::string(k.receiveOptionsPage.appDirectory()), "(Zentrove 폴더)"},
      {std::string(k.settingsTab.receive.downloads()), "(다운로드 폴더)"},
      {std::string(k.settingsTab.general.showInContextMenu()), "컨텍스트 메뉴에 Zentrove 표시"},
      {std::string(k.networkInterfacesPage.info()),
       "기본적으로 Zentrove는 활용할 수 있는 모든 네트워크 인터페이스를 사용하도록 되어 있습니다. "
       "원하지 않는 네트워크가 있다면 이 곳에서 비활성화할 수 있습니다. 변경사항을 적용하려면 "
       "서버를 다시 시작해야 합니다."},
      {std::string(k.settingsTab.network.portWarning()),
       "사용자 지정 포트를 사용하면 다른 장치에서 기기가 감지되지 않을 수 있습니다. (기본값: "
       "51516)"},
      {std::string(k.settingsTab.network.multicastGroupWarning()),
       "사용자 지정 멀티캐스트 주소를 사용하면 다른 장치에서 기기가 감지되지 않을 수 있습니다. "
       "(기본값: 224.0.0.167)"},
      {std::string(k.settingsTab.general.brightnessOptions.dark()), "다크"},
      {std::string(k.settingsTab.general.brightnessOptions.light()), "라이트"},
      {std::string(k.settingsTab.general.brightnessOptions.system()), "시스템"},
      {std::string(k.settingsTab.general.languageOptions.system()), "시스템"},
      {std::string(k.settingsTab.network.networkOptions.all()), "전체 허용"},
      {std::string(k.settingsTab.network.networkOptions.filtered()), "일부 허용"},
      {std::string(k.receivePage.subTitleLink()), "에서 링크를 보냈습니다:"},
      {std::string(k.receivePage.subTitleMessage()), "에서 메시지를 보냈습니다:"},
      {k.apkPickerPage.apps(3), "3 개의 앱"},
      {k.dialogs.cannotOpenFile.content("p.txt"),
       "\"p.txt\" 파일을 열 수 없습니다. 파일의 이름이 변경되었거나 이동 또는 삭제되었는지 "
       "확인해주세요."},
      {k.dialogs.fileNameInput.original("q.txt"), "기존 이름: q.txt"},
      {k.progressPage.total.count(3, 10), "파일: 3 / 10"},
      {k.progressPage.total.size("1 MB", "-"), "크기: 1 MB / -"},
      {k.progressPage.total.speed("2 MB"), "속도: 2 MB/초"},
      {k.progressPage.total.title.sending("-"), "진행 시간 (-)"},
      {std::string(k.chatUi.typeMessage()), "메시지 입력"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(KoTextsTest, KeysSharingATextAgree) {
  const Translations& k = ko();
  // Each side is a view into a text without arguments. The pair does not say what the wording is,
  // so a change that touches both keys alike passes here and is caught by the quoted texts, where
  // they list the key.
  struct Pair {
    std::string_view key;
    std::string_view same;
  };
  const std::vector<Pair> pairs = {
      {k.general.finished(), k.general.done()},
      {k.general.confirm(), k.assetPicker.confirm()},
      {k.general.files(), k.web.files()},
      {k.sendTab.picker.file(), k.web.files()},
      {k.settingsTab.title(), k.general.settings()},
      {k.receiveOptionsPage.title(), k.general.settings()},
      {k.web.enterPin(), k.dialogs.pin.title()},
      {k.dialogs.profileEditor.imageTypeLabel(), k.assetPicker.sTypeImageLabel()},
      {k.sendTab.selection.title(), k.assetPicker.select()},
      {k.assetPicker.sActionSelectHint(), k.assetPicker.select()},
      {k.assetPicker.preview(), k.networkInterfacesPage.preview()},
      {k.assetPicker.sActionPreviewHint(), k.networkInterfacesPage.preview()},
      {k.dialogs.errorDialog.title(), k.general.error()},
      {k.tray.open(), k.general.open()},
      {k.web.waiting(), k.sendPage.waiting()},
      {k.receiveOptionsPage.destination(), k.settingsTab.receive.destination()},
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.key, p.same);
}

TEST(KoTextsTest, ReceiveSubtitleAndAliasCheck) {
  // The counted form joins number and counter without a blank, "0개의", and the form for one file
  // drops the number altogether.
  EXPECT_EQ(ko().receivePage.subTitle(0), "에서 0개의 파일을 보내려고 합니다");
  EXPECT_EQ(ko().receivePage.subTitle(1), "에서 파일을 보내려고 합니다");
  EXPECT_EQ(ko().receivePage.subTitle(2), "에서 2개의 파일을 보내려고 합니다");
  EXPECT_TRUE(Translations(AppLocale::ko).meta().overrides.empty());
  const AliasGeneratorTexts texts = aliasGeneratorTexts(ko());
  // The alias lists are the English ones, so the Korean pair is refused although it has the same
  // adjective and fruit order.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("귀여운 망고", texts));
}

}  // namespace
}  // namespace zt::app::ko_texts
