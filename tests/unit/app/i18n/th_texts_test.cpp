/*
 * Checks the Thai texts: which keys remain in English, the exact bytes of chosen texts, the
 * receive subtitle for small counts, and the locale's own alias words. The tests share one const
 * table whose resolver gives 1 a form of its own, which Thai plural rules alone would not do.
 * Alias checks run on texts drawn from that same table, so the lists tested for size and content
 * are the ones that decide whether an alias looks generated.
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
namespace zt::app::th_texts {
namespace {

// The resolver is needed for the subtitle test: Thai has only the category other, so without it a
// count of 1 would take the counted form. The static keeps the table alive for the references
// taken below.
const Translations& th() {
  static const Translations table(AppLocale::th, {}, defaultCardinalResolver(AppLocale::th));
  return table;
}

// Computes the expected English keys from the shared set, minus the alias keys Thai translates,
// plus the interfaces section and six single keys. The result must match exactly, so a missing and
// a surplus translation both fail.
TEST(ThTextsTest, LeavesTheInterfacesListedRowsAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    // A name that is not in the set is passed over without an error.
    expected.erase(own);
  }
  // Held in a variable so that both iterators below belong to one set. Taking the whole section by
  // prefix also covers keys added to it later.
  const std::set<std::string> interfaces = test::keysUnder("networkInterfacesPage.");
  expected.insert(interfaces.begin(), interfaces.end());
  expected.insert({"settingsTab.general.saveWindowPlacementWindows", "settingsTab.network.network",
                   "settingsTab.network.useSystemName", "settingsTab.network.networkOptions.all",
                   "settingsTab.network.networkOptions.filtered", "tray.closeWindows"});
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::th), expected);
  // The samples show what the fallback yields: one of the single keys, one from the interfaces
  // section, and one with a parameter, where "1.0" is filled into the English text.
  EXPECT_EQ(th().tray.closeWindows(), "Exit");
  EXPECT_EQ(th().networkInterfacesPage.title(), "Network Interfaces");
  EXPECT_EQ(th().settingsTab.other.versionLabel("1.0"), "Version: 1.0");
}

TEST(ThTextsTest, QuotedTextsAreByteExact) {
  const Translations& t = th();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Thai puts no spaces between words, so the long texts are split between adjacent literals,
  // which the language joins with nothing in between; a blank at a seam must be written inside the
  // quotes. The speed row shows that the unit is translated too, "/วิ" in place of "/s".
  const std::vector<Case> cases = {
      {std::string(t.appName()), "Zentrove"},
      {std::string(t.locale()), "ไทย"},
      {std::string(t.aboutPage.title()), "เกี่ยวกับ Zentrove"},
      {std::string(t.receiveOptionsPage.appDirectory()), "(โฟลเดอร์ของ Zentrove)"},
      {std::string(t.settingsTab.receive.downloads()), "(ดาวน์โหลด)"},
      {std::string(t.settingsTab.general.showInContextMenu()), "แสดง Zentrove ในเมนูคลิกขวา"},
      {std::string(t.settingsTab.network.portWarning()),
       "อุปกรณ์เครื่องอื่นอาจจะไม่สามารถค้นหาอุปกรณ์เครื่องนี้เจอในเครื่อข่ายได้เนื่องจากคุณแก้ไขพอร์ต"
       "เป็นหมายเลขอื่น (default: 51516)"},
      {std::string(t.settingsTab.network.multicastGroupWarning()),
       "อุปกรณ์เครื่องอื่นอาจจะไม่สามารถค้นหาอุปกรณ์เครื่องนี้เจอในเครื่อข่ายได้เนื่องจากคุณกำหนด"
       "ที่อยู่มัลติคาสต์ใหม่ด้วยตนเอง (default: 224.0.0.167)"},
      {std::string(t.settingsTab.general.brightnessOptions.dark()), "มืด"},
      {std::string(t.settingsTab.general.brightnessOptions.light()), "สว่าง"},
      {std::string(t.settingsTab.general.brightnessOptions.system()), "ตามระบบ"},
      {std::string(t.settingsTab.general.languageOptions.system()), "ตามระบบ"},
      {t.apkPickerPage.apps(2), "2 แอป"},
      {t.dialogs.cannotOpenFile.content("j.txt"),
       "ไม่สามารถเปิดไฟล์ \"j.txt\" ได้ โปรดตรวจสอบว่าไฟล์นี้ได้ถูกย้าย เปลี่ยนชื่อ "
       "หรือถูกลบไปแล้วหรือไม่"},
      {t.dialogs.fileNameInput.original("k.txt"), "ชื่อไฟล์เดิม: k.txt"},
      {t.progressPage.total.count(3, 10), "ไฟล์: 3 / 10"},
      {t.progressPage.total.size("1 MB", "-"), "ขนาด: 1 MB / -"},
      {t.progressPage.total.speed("2 MB"), "ความเร็ว: 2 MB/วิ"},
      {t.progressPage.total.title.sending("-"), "ความคืบหน้าทั้งหมด (-)"},
      {t.aliasGenerator.combination("น่ารัก", "มะม่วง"), "มะม่วง น่ารัก"},
      {std::string(t.chatUi.typeMessage()), "พิมพ์ข้อความ"},
  };
  // Comparing std::string values compares the UTF-8 bytes, so combining vowel and tone marks must
  // come in the same order too.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // More keys share a text here than in other locales: the preview label and its hint both match
  // general.example, and the select hint matches select. If one of them is reworded alone, its
  // line fails.
  EXPECT_EQ(t.general.confirm(), t.assetPicker.confirm());
  EXPECT_EQ(t.general.files(), t.web.files());
  EXPECT_EQ(t.sendTab.picker.file(), t.web.files());
  EXPECT_EQ(t.settingsTab.title(), t.general.settings());
  EXPECT_EQ(t.web.enterPin(), t.dialogs.pin.title());
  EXPECT_EQ(t.dialogs.profileEditor.imageTypeLabel(), t.assetPicker.sTypeImageLabel());
  EXPECT_EQ(t.assetPicker.sActionSelectHint(), t.assetPicker.select());
  EXPECT_EQ(t.assetPicker.preview(), t.general.example());
  EXPECT_EQ(t.assetPicker.sActionPreviewHint(), t.general.example());
  EXPECT_EQ(t.dialogs.errorDialog.title(), t.general.error());
  EXPECT_EQ(t.tray.open(), t.general.open());
  EXPECT_EQ(t.web.waiting(), t.sendPage.waiting());
  EXPECT_EQ(t.receiveOptionsPage.destination(), t.settingsTab.receive.destination());
}

// 0 and 2 use the form with a number, while 1 uses a shorter sentence without one.
TEST(ThTextsTest, ReceiveSubtitle) {
  EXPECT_EQ(th().receivePage.subTitle(0), "ต้องการส่งไฟล์จำนวน 0 ไฟล์ให้คุณ");
  EXPECT_EQ(th().receivePage.subTitle(1), "ต้องการส่งไฟล์ให้คุณ");
  EXPECT_EQ(th().receivePage.subTitle(2), "ต้องการส่งไฟล์จำนวน 2 ไฟล์ให้คุณ");
  EXPECT_TRUE(Translations(AppLocale::th).meta().overrides.empty());
}

// The Thai adjective list repeats words on purpose of position: the same word is expected at 0, 7
// and 22, and another at 14, 16 and 25. A list without repeats would fail on size first.
TEST(ThTextsTest, AliasesAreAFruitThenAnAdjectiveFromItsOwnLists) {
  const std::vector<std::string> adjectives = th().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = th().aliasGenerator.fruits();
  // ASSERT guards the indexed reads below, the highest of which is 25.
  ASSERT_EQ(adjectives.size(), 38u);
  ASSERT_EQ(fruits.size(), 26u);
  for (std::size_t i : {0u, 7u, 22u}) EXPECT_EQ(adjectives[i], "น่ารัก") << i;
  for (std::size_t i : {14u, 16u, 25u}) EXPECT_EQ(adjectives[i], "ดี") << i;
  EXPECT_EQ(adjectives.back(), "ฉลาด");
  EXPECT_EQ(fruits.front(), "แอปเปิล");
  EXPECT_EQ(fruits.back(), "มะเขือเทศ");

  const AliasGeneratorTexts texts = aliasGeneratorTexts(th());
  struct Case {
    std::string alias;
    bool generated;
  };
  // The two accepted aliases put the fruit first, with one space between. The third swaps the
  // words of the first and must be refused.
  const std::vector<Case> cases = {
      {"มะม่วง น่ารัก", true},
      {"มะเขือเทศ ฉลาด", true},
      {"น่ารัก มะม่วง", false},
      {"Cute Mango", false},
  };
  for (const Case& c : cases) {
    // Without the streamed alias a failure would show only true against false.
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app::th_texts
