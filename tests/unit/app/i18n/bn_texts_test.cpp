/*
 * Checks the Bengali text table for exact wording, for keys that must share a text and for the
 * keys it leaves to English. The tests read one shared table built with the default plural
 * resolver for Bengali. The last test takes the alias words from that table and passes them on to
 * the check for generated aliases, so a change to the word lists affects both halves of it.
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
namespace zt::app::bn_texts {
namespace {

// The table is created once, on the first call, and lives until the program ends. Returning a
// reference avoids building all texts again for every test.
const Translations& bn() {
  static const Translations table(AppLocale::bn, {}, defaultCardinalResolver(AppLocale::bn));
  return table;
}

TEST(BnTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  // Starts from the gaps shared by several languages and takes out what Bengali translates itself.
  // A key translated later has to be removed here as well, because the sets must match exactly.
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    expected.erase(own);
  }
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::bn), expected);
  EXPECT_EQ(bn().chatUi.send(), "Send");
  // A text with an argument falls back to English as a whole, with the count still filled in.
  EXPECT_EQ(bn().chatUi.onlineDevicesCount(2), "Online devices: 2");
  EXPECT_EQ(bn().settingsTab.other.versionLabel("1.0"), "Version: 1.0");
}

// Compares bytes, so a different Unicode spelling of the same visible letters fails too.
TEST(BnTextsTest, QuotedTextsAreByteExact) {
  const Translations& b = bn();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Some rows keep English words on purpose of the table, such as (Downloads), 3 Apps and MB/s.
  // The last two rows show that stop and close have the same wording.
  const std::vector<Case> cases = {
      {std::string(b.appName()), "Zentrove"},
      {std::string(b.locale()), "বাংলা"},
      {std::string(b.aboutPage.title()), "Zentrove সম্পর্কে"},
      {std::string(b.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
      {std::string(b.settingsTab.receive.downloads()), "(Downloads)"},
      {std::string(b.settingsTab.general.showInContextMenu()), "কনটেক্সট মেনুতে Zentrove দেখান"},
      {std::string(b.networkInterfacesPage.info()),
       "Zentrove সব অ্যাভেলেবেল নেটওয়ার্ক ইন্টারফেস ব্যবহার করে। আপনি এখানে অপ্রয়োজনীয় নেটওয়ার্ক "
       "বাদ দিতে পারেন। কোন পরিবর্তন আনলে সার্ভারটি পুনরায় চালু করতে হবে।"},
      {std::string(b.settingsTab.network.portWarning()),
       "আপনি একটি কাস্টম পোর্ট ব্যবহার করছেন, তাই অন্য ডিভাইস থেকে এই ডিভাইসকে খুঁজে নাও পাওয়া "
       "যেতে পারে। (default: 51516)"},
      {std::string(b.settingsTab.network.multicastGroupWarning()),
       "আপনি একটি কাস্টম মাল্টিকাস্ট অ্যাড্রেস ব্যবহার করছেন যেই কারণে আপনি অন্য ডিভাইস দ্বারা "
       "স্ক্যান নাও হতে পারেন। (default: 224.0.0.167)"},
      {std::string(b.progressPage.savedToGallery()), "Photos এ সেভ করা হয়েছে"},
      {b.apkPickerPage.apps(3), "3 Apps"},
      {b.dialogs.cannotOpenFile.content("n.txt"),
       "\"n.txt\" খোলা যায়নি। এই ফাইলটি কি সরানো হয়েছে, নাম পরিবর্তন বা মুছে ফেলা হয়েছে?"},
      {b.dialogs.fileNameInput.original("o.txt"), "অরিজিনাল: o.txt"},
      {b.progressPage.total.count(3, 10), "ফাইলগুলি: 3 / 10"},
      {b.progressPage.total.size("1 MB", "-"), "সাইজ: 1 MB / -"},
      {b.progressPage.total.speed("2 MB"), "স্পীড: 2 MB/s"},
      {b.progressPage.total.title.sending("-"), "মোট অগ্রগতি (-)"},
      {b.aliasGenerator.combination("সুন্দর", "আম"), "সুন্দর আম"},
      {std::string(b.chatUi.typeMessage()), "মেসেজ লিখুন"},
      {std::string(b.general.stop()), "বন্ধ করুন"},
      {std::string(b.general.close()), "বন্ধ করুন"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // These checks tie keys to each other, not to a literal. Changing the wording of one side alone
  // makes them fail.
  EXPECT_EQ(b.general.confirm(), b.assetPicker.confirm());
  EXPECT_EQ(b.dialogs.profileEditor.imageTypeLabel(), b.assetPicker.sTypeImageLabel());
  EXPECT_EQ(b.web.enterPin(), b.dialogs.pin.title());
  EXPECT_EQ(b.assetPicker.preview(), b.networkInterfacesPage.preview());
  EXPECT_EQ(b.assetPicker.sActionPreviewHint(), b.networkInterfacesPage.preview());
  EXPECT_EQ(b.settingsTab.general.languageOptions.system(),
            b.settingsTab.general.brightnessOptions.system());
  EXPECT_EQ(b.settingsTab.title(), b.general.settings());
  EXPECT_EQ(b.dialogs.errorDialog.title(), b.general.error());
  // The tray entry follows the general text for open, so the two have to change together.
  EXPECT_EQ(b.tray.open(), b.general.open());
  EXPECT_EQ(b.web.waiting(), b.sendPage.waiting());
  EXPECT_EQ(b.receiveOptionsPage.destination(), b.settingsTab.receive.destination());
}

// 1 is written as a word within the text, while 0 and 2 appear as digits in the other form. A
// table made without a resolver must also start with no overrides.
TEST(BnTextsTest, ReceiveSubtitle) {
  EXPECT_EQ(bn().receivePage.subTitle(0), "আপনাকে 0টি ফাইল পাঠাতে চায়।");
  EXPECT_EQ(bn().receivePage.subTitle(1), "আপনাকে একটি ফাইল পাঠাতে চায়।");
  EXPECT_EQ(bn().receivePage.subTitle(2), "আপনাকে 2টি ফাইল পাঠাতে চায়।");
  EXPECT_TRUE(Translations(AppLocale::bn).meta().overrides.empty());
}

TEST(BnTextsTest, AliasesAreAnAdjectiveThenAFruitFromItsOwnLists) {
  const std::vector<std::string> adjectives = bn().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = bn().aliasGenerator.fruits();
  // Both sizes must hold before the fixed indexes below are read; the highest one, 27, needs at
  // least 28 adjectives.
  ASSERT_EQ(adjectives.size(), 38u);
  ASSERT_EQ(fruits.size(), 26u);
  // One word stands four times.
  for (std::size_t i : {1u, 22u, 25u, 27u}) EXPECT_EQ(adjectives[i], "সুন্দর") << i;
  EXPECT_EQ(adjectives.front(), "আরাধ্য");
  EXPECT_EQ(adjectives.back(), "জ্ঞানী");
  EXPECT_EQ(fruits.front(), "আপেল");
  EXPECT_EQ(fruits.back(), "টমেটো");

  // Collects the words of the Bengali table in the form that the alias check takes.
  const AliasGeneratorTexts texts = aliasGeneratorTexts(bn());
  struct Case {
    std::string alias;
    bool generated;
  };
  // Only adjective before fruit counts: the first pair is accepted and the same two words in
  // reverse are not. An English alias is refused because these lists hold Bengali words.
  const std::vector<Case> cases = {
      {"সুন্দর আম", true},
      {"জ্ঞানী টমেটো", true},
      {"আম সুন্দর", false},
      {"Cute Mango", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app::bn_texts
