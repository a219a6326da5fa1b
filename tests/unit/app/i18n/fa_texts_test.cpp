/*
 * Pins the Persian table: English fallbacks, exact texts, plural choice and the random aliases,
 * for which Persian has lists of its own. The tests read one table through fa(), and the alias
 * test feeds its lists through combination() and then through the check that recognizes generated
 * names. Zero-width non-joiners are invisible in an editor, so the expected strings insert them
 * through a macro between adjacent literals. That macro is undefined at the end because a
 * namespace does not contain macros, and in a unity build it would reach the next file.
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
namespace zt::app::fa_texts {
namespace {

// Persian joins the parts of a word with a zero-width non-joiner; the texts below spell it out
// so that a lost one (a run-together word) shows.
#define ZWNJ "\u200c"

// The first call builds the table and later calls return the same one. It gets the Persian plural
// resolver explicitly, as the subtitle test depends on it.
const Translations& fa() {
  static const Translations table(AppLocale::fa, {}, defaultCardinalResolver(AppLocale::fa));
  return table;
}

TEST(FaTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  // Persian supplies these three itself, so they leave the shared set of fallbacks. Without this
  // step the comparison below would expect them to be English.
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    expected.erase(own);
  }
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::fa), expected);
  EXPECT_EQ(fa().apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(fa().settingsTab.other.versionInfo(), "Version information");
  EXPECT_EQ(fa().chatUi.send(), "Send");
  // The fallback is a template, not a fixed text: "1.0" lands inside the English label.
  EXPECT_EQ(fa().settingsTab.other.versionLabel("1.0"), "Version: 1.0");
}

TEST(FaTextsTest, QuotedTextsAreByteExact) {
  const Translations& f = fa();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Near-identical spellings are deliberate expectations here. The network text writes the word
  // for "default" with an ordinary space where the two warnings use the joiner, and the port
  // warning has a space before its colon while the multicast one has none. Normalizing either
  // would fail the comparison.
  const std::vector<Case> cases = {
      // The product name carries a kasra only here.
      {std::string(f.appName()), "تِسالین"},
      {std::string(f.locale()), "فارسی"},
      {std::string(f.aboutPage.title()), "درباره تسالین"},
      {std::string(f.receiveOptionsPage.appDirectory()), "(پوشه تسالین)"},
      {std::string(f.settingsTab.receive.downloads()), "(دانلودها)"},
      {std::string(f.settingsTab.general.showInContextMenu()), "نمایش تسالین در منوی زمینه"},
      {std::string(f.networkInterfacesPage.info()),
       "به طور پیش فرض، Zentrove از تمام رابط های شبکه موجود استفاده می کند. در اینجا می توانید "
       "شبکه های ناخواسته را حذف کنید. برای اعمال تغییرات باید سرور را ریستارت کنید."},
      {std::string(f.settingsTab.network.portWarning()),
       "ممکن است به دلیل استفاده از یک پورت سفارشی، دستگاه" ZWNJ
       "های دیگر شما را شناسایی نکنند (پیش" ZWNJ "فرض : 51516)"},
      {std::string(f.settingsTab.network.multicastGroupWarning()),
       "ممکن است به دلیل استفاده از چندپخشی سفارشی، دستگاه" ZWNJ
       "های دیگر شما را شناسایی نکنند (پیش" ZWNJ "فرض: 224.0.0.167)"},
      {f.apkPickerPage.apps(4), "4 برنامه"},
      {f.dialogs.cannotOpenFile.content("a.txt"),
       "نمی" ZWNJ "توان فایل \"a.txt\" را باز کرد. آیا این فایل منتقل، تغییر نام یا حذف شده است؟"},
      {f.dialogs.fileNameInput.original("b.txt"), "اصلی: b.txt"},
      {f.progressPage.total.count(3, 10), "فایل" ZWNJ "ها: 3 / 10"},
      {f.progressPage.total.size("1 MB", "-"), "حجم: 1 MB / -"},
      {f.progressPage.total.speed("2 MB"), "سرعت: 2 MB/s"},
      {f.progressPage.total.title.sending("-"), "مجموع پیشرفت (-)"},
      {std::string(f.general.accept()), "پذیرفتن"},
      {std::string(f.general.confirm()), "پذیرفتن"},
      {std::string(f.tray.open()), "باز کردن"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // From here on, pairs of keys are compared with each other instead of with a literal, so
  // rewording one key of a pair alone fails.
  EXPECT_EQ(f.general.files(), f.web.files());
  EXPECT_EQ(f.settingsTab.title(), f.general.settings());
  EXPECT_EQ(f.settingsTab.general.languageOptions.system(),
            f.settingsTab.general.brightnessOptions.system());
  EXPECT_EQ(f.dialogs.profileEditor.imageTypeLabel(), f.assetPicker.sTypeImageLabel());
  EXPECT_EQ(f.web.enterPin(), f.dialogs.pin.title());
  EXPECT_EQ(f.assetPicker.sActionSelectHint(), f.assetPicker.select());
  EXPECT_EQ(f.assetPicker.sActionPreviewHint(), f.assetPicker.preview());
  EXPECT_EQ(f.dialogs.errorDialog.title(), f.general.error());
  EXPECT_EQ(f.web.waiting(), f.sendPage.waiting());
  EXPECT_EQ(f.receiveOptionsPage.destination(), f.settingsTab.receive.destination());
  EXPECT_EQ(f.chatUi.typeMessage(), f.dialogs.messageInput.title());
  // The equality above would also hold if both keys read the same English text. This line rules
  // that out for "Type message".
  EXPECT_NE(std::string(f.chatUi.typeMessage()), "Type message");
}

TEST(FaTextsTest, ReceiveSubtitleTakesTheOneFormOnlyForOne) {
  // The count is printed in Western digits for 0 and 2, while 1 is spelled out as a word.
  EXPECT_EQ(fa().receivePage.subTitle(0), "می" ZWNJ "خواهد برای شما 0 فایل ارسال کند");
  EXPECT_EQ(fa().receivePage.subTitle(1), "می" ZWNJ "خواهد برای شما یک فایل ارسال کند");
  EXPECT_EQ(fa().receivePage.subTitle(2), "می" ZWNJ "خواهد برای شما 2 فایل ارسال کند");
  EXPECT_TRUE(Translations(AppLocale::fa).meta().overrides.empty());
}

TEST(FaTextsTest, AliasesAreAFruitThenAnAdjectiveFromItsOwnLists) {
  const std::vector<std::string> adjectives = fa().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = fa().aliasGenerator.fruits();
  // These are ASSERTs because the fixed indexes below reach 22 and 24; with a shorter list the
  // test stops here instead of reading past the end.
  ASSERT_EQ(adjectives.size(), 38u);
  ASSERT_EQ(fruits.size(), 26u);
  EXPECT_EQ(adjectives.front(), "ستودنی");
  // The spot checks inside the lists pick words that contain a joiner, where a lost character
  // would be hard to see.
  EXPECT_EQ(adjectives[12], "شگفت" ZWNJ "انگیز");
  EXPECT_EQ(adjectives[22], "دوست" ZWNJ "داشتنی");
  EXPECT_EQ(adjectives.back(), "خردمند");
  EXPECT_EQ(fruits.front(), "سیب");
  EXPECT_EQ(fruits[21], "سیب" ZWNJ "زمینی");
  EXPECT_EQ(fruits[24], "توت" ZWNJ "فرنگی");
  EXPECT_EQ(fruits.back(), "گوجه");
  // Two adjectives repeat, so fewer aliases than pairs.
  std::set<std::string> aliases;
  // Each adjective meets each fruit, 38 * 26 = 988 calls, and the set keeps one copy of equal
  // results.
  for (const std::string& adjective : adjectives) {
    for (const std::string& fruit : fruits) {
      aliases.insert(fa().aliasGenerator.combination(adjective, fruit));
    }
  }
  // With 36 distinct adjectives and 26 distinct fruits, 36 * 26 = 936 remain, which is 52 fewer
  // than the calls made. A further repeat in either list, or two pairs that combine to the same
  // text, would lower the number.
  EXPECT_EQ(aliases.size(), 936u);

  const AliasGeneratorTexts texts = aliasGeneratorTexts(fa());
  struct Case {
    std::string alias;
    bool generated;
  };
  // combination() takes the adjective first, but the Persian text puts the fruit first, so the
  // same two words in reverse order are rejected. A joiner belongs to its word: the second alias
  // has one in both words and a plain space only between them.
  const std::vector<Case> cases = {
      {"سیب ستودنی", true},
      {"توت" ZWNJ "فرنگی خوش" ZWNJ "تیپ", true},
      {"ستودنی سیب", false},
      // Run together, the word is not the listed one.
      {"سیبزمینی زیبا", false},
      {"Cute Mango", false},
  };
  for (const Case& c : cases) {
    // The alias is added to the failure message because a bare true/false mismatch would not tell
    // which row failed.
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

#undef ZWNJ

}  // namespace
}  // namespace zt::app::fa_texts
