/*
 * Checks the Arabic text table against exact strings and against the keys it is allowed to leave
 * to English. The tests share one table built with the default plural resolver for Arabic, and one
 * test also builds a table without it to look at the overrides. Coverage comes first, then quoted
 * texts and texts that must agree with each other, then the plural form and the alias word lists.
 * The alias lists are finally fed to the check that recognises generated aliases.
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
namespace zt::app::ar_texts {
namespace {

// Built on first use and kept until the program ends, so references to it stay valid across tests.
const Translations& ar() {
  static const Translations table(AppLocale::ar, {}, defaultCardinalResolver(AppLocale::ar));
  return table;
}

// Compares the full set of untranslated keys, so the test fails both when an Arabic text goes
// missing and when a new one appears.
TEST(ArTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    // Arabic has its own alias words, so these three keys leave the shared list of expected gaps.
    expected.erase(own);
  }
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ar), expected);
  EXPECT_EQ(ar().apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(ar().settingsTab.other.versionInfo(), "Version information");
  EXPECT_EQ(ar().chatUi.send(), "Send");
  EXPECT_EQ(ar().settingsTab.other.versionLabel("1.0"), "Version: 1.0");
  // Compared with the English table instead of a literal, as this key falls back to English.
  EXPECT_EQ(ar().progressPage.remainingTime.minutes(3, "07"),
            Translations(AppLocale::en).progressPage.remainingTime.minutes(3, "07"));
}

TEST(ArTextsTest, QuotedTextsAreByteExact) {
  const Translations& a = ar();
  // Holds copies as std::string, so plain texts and texts built from arguments fit in one list.
  struct Case {
    std::string got;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::string(a.appName()), "Zentrove"},
      {std::string(a.locale()), "العربية"},
      {std::string(a.aboutPage.title()), "عن Zentrove"},
      {std::string(a.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
      {std::string(a.settingsTab.receive.downloads()), "(التنزيلات)"},
      {std::string(a.settingsTab.general.showInContextMenu()), "إظهار Zentrove في قائمة السياق"},
      {std::string(a.networkInterfacesPage.info()),
       "بشكل افتراضي، يستخدم Zentrove جميع واجهات الشبكة المتاحة. يمكنك استبعاد الشبكات غير "
       "المرغوب فيها هنا. تحتاج إلى إعادة تشغيل الخادم لتطبيق التغييرات."},
      {std::string(a.settingsTab.network.portWarning()),
       "ربما لا يتم الكشف عنك من قبل الأجهزة الأخرى لأنك تستخدم منفذ مخصص. (الافتراضي: 51516)"},
      {std::string(a.settingsTab.network.multicastGroupWarning()),
       "ربما لا يتم الكشف عنك من قبل الأجهزة الأخرى لأنك تستخدم عنوان بث متعدد مخصص. "
       "(الافتراضي: 224.0.0.167)"},
      {a.apkPickerPage.apps(4), "4 تطبيق"},
      {a.dialogs.cannotOpenFile.content("a.txt"),
       "تعذر فتح \"a.txt\". هل تم نقل هذا الملف أو إعادة تسميته أو حذفه؟"},
      {a.dialogs.fileNameInput.original("b.txt"), "أصلي: b.txt"},
      {a.progressPage.total.count(3, 10), "ملفات: 3 / 10"},
      {a.progressPage.total.size("1 MB", "-"), "حجم: 1 MB / -"},
      {a.progressPage.total.speed("2 MB"), "سرعة: 2 MB/ثانية"},
      {a.progressPage.total.title.sending("-"), "التقدم الكلي (-)"},
      {std::string(a.general.done()), "انتهى"},
      {std::string(a.general.finished()), "انتهى"},
      {std::string(a.tray.open()), "مفتوح"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // From here on, pairs of keys must show the same words. Comparing the two keys keeps them in
  // step without fixing the wording.
  EXPECT_EQ(a.settingsTab.title(), a.general.settings());
  EXPECT_EQ(a.settingsTab.general.languageOptions.system(),
            a.settingsTab.general.brightnessOptions.system());
  EXPECT_EQ(a.dialogs.profileEditor.imageTypeLabel(), a.assetPicker.sTypeImageLabel());
  EXPECT_EQ(a.web.enterPin(), a.dialogs.pin.title());
  EXPECT_EQ(a.assetPicker.sActionSelectHint(), a.assetPicker.select());
  EXPECT_EQ(a.assetPicker.preview(), a.networkInterfacesPage.preview());
  EXPECT_EQ(a.assetPicker.sActionPreviewHint(), a.networkInterfacesPage.preview());
  EXPECT_EQ(a.dialogs.errorDialog.title(), a.general.error());
  EXPECT_EQ(a.web.waiting(), a.sendPage.waiting());
  EXPECT_EQ(a.receiveOptionsPage.destination(), a.settingsTab.receive.destination());
  EXPECT_EQ(a.chatUi.typeMessage(), a.dialogs.messageInput.title());
  // Rules out the English fallback, which would not be noticed if both keys above had lost their
  // Arabic text.
  EXPECT_NE(std::string(a.chatUi.typeMessage()), "Type message");
}

// 0 and 2 take the same form with the number in it, and only 1 takes the form without a number.
// Arabic has further plural categories, but this text does not use separate forms for them.
TEST(ArTextsTest, ReceiveSubtitleTakesTheOneFormOnlyForOne) {
  EXPECT_EQ(ar().receivePage.subTitle(0), "يريد أن يرسل لك 0 ملفات");
  EXPECT_EQ(ar().receivePage.subTitle(1), "يريد أن يرسل لك ملف");
  EXPECT_EQ(ar().receivePage.subTitle(2), "يريد أن يرسل لك 2 ملفات");
  EXPECT_TRUE(Translations(AppLocale::ar).meta().overrides.empty());
}

TEST(ArTextsTest, AliasesAreAnAdjectiveThenAFruitFromItsOwnLists) {
  const std::vector<std::string> adjectives = ar().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = ar().aliasGenerator.fruits();
  // Asserted before the indexing below, which would read past the end of a shorter list.
  ASSERT_EQ(adjectives.size(), 38u);
  ASSERT_EQ(fruits.size(), 26u);
  EXPECT_EQ(adjectives.front(), "محبوب");
  EXPECT_EQ(adjectives[19], "جميل المظهر");
  EXPECT_EQ(adjectives.back(), "حكيم");
  EXPECT_EQ(fruits[11], "خَسّ");
  EXPECT_EQ(fruits[23], "توت العُليق");
  EXPECT_EQ(fruits.back(), "طماطم");
  // Six adjectives repeat, so fewer aliases than pairs.
  std::set<std::string> aliases;
  // Builds every pair of the lists, and the set drops repeated aliases. With 38 - 6 = 32 different
  // adjectives and 26 fruits, 32 * 26 = 832 remain, which also shows that no two different pairs
  // join to the same text.
  for (const std::string& adjective : adjectives) {
    for (const std::string& fruit : fruits) {
      aliases.insert(ar().aliasGenerator.combination(adjective, fruit));
    }
  }
  EXPECT_EQ(aliases.size(), 832u);

  const AliasGeneratorTexts texts = aliasGeneratorTexts(ar());
  struct Case {
    std::string alias;
    bool generated;
  };
  // The second alias has two words in each half, so splitting at the first blank would not
  // recognise it. Reversed order and English words must be refused.
  const std::vector<Case> cases = {
      {"محبوب تفاح", true},
      {"جميل المظهر توت العُليق", true},
      // Blanks around an alias do not count.
      {"  حكيم طماطم ", true},
      {"تفاح محبوب", false},
      {"Cute Mango", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app::ar_texts
