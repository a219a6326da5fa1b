/*
 * Pins the Hindi table: which keys stay English, exact texts, keys that share a text, plural
 * choice, and aliases built from Hindi word lists. All tests use the table from hi(), and the
 * alias test also turns it into the texts that the recognizer needs. Some listed words contain a
 * space themselves, so an alias cannot be understood by splitting it at its first space. Strings
 * are compared by bytes, so Devanagari that looks the same but is encoded differently does not
 * match.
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
namespace zt::app::hi_texts {
namespace {

// One table serves all tests and is not changed after it is built. Its resolver is the default one
// for Hindi.
const Translations& hi() {
  static const Translations table(AppLocale::hi, {}, defaultCardinalResolver(AppLocale::hi));
  return table;
}

TEST(HiTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  std::set<std::string> expected = test::versionRowsAndChatLeftToEnglish();
  // The shared set counts the alias keys as English, but Hindi defines its own, so they are
  // removed before the comparison.
  for (const char* own :
       {"aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"}) {
    expected.erase(own);
  }
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::hi), expected);
  EXPECT_EQ(hi().chatUi.send(), "Send");
  // The fallback puts the number after a colon and needs no plural form, so 1 reads like any other
  // count.
  EXPECT_EQ(hi().chatUi.onlineDevicesCount(1), "Online devices: 1");
  EXPECT_EQ(hi().settingsTab.other.versionLabel("1.0"), "Version: 1.0");
}

TEST(HiTextsTest, QuotedTextsAreByteExact) {
  const Translations& h = hi();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Layout differs between languages and is part of what is pinned: Hindi writes "3/10" and "1
  // MB/-" without spaces around the slash and translates the seconds in the speed. The word for
  // "file" has a dot below its first letter in the cannot-open message and none in the count, so
  // the two spellings must not be unified on one side only.
  const std::vector<Case> cases = {
      {std::string(h.appName()), "Zentrove"},
      {std::string(h.locale()), "Hindi"},
      {std::string(h.aboutPage.title()), "Zentrove के बारे में"},
      {std::string(h.receiveOptionsPage.appDirectory()), "(Zentrove फ़ोल्डर)"},
      {std::string(h.settingsTab.receive.downloads()), "(डाउनलोड्स)"},
      {std::string(h.settingsTab.general.showInContextMenu()), "कॉन्टेक्स्ट मेनू में Zentrove दिखाएं"},
      {std::string(h.networkInterfacesPage.info()),
       "डिफ़ॉल्ट रूप से, Zentrove सभी उपलब्ध नेटवर्क इंटरफेस का उपयोग करता है। आप यहां अवांछित "
       "नेटवर्क को बाहर कर सकते हैं। परिवर्तनों को लागू करने के लिए आपको सर्वर को पुनः आरंभ करना "
       "होगा।"},
      {std::string(h.settingsTab.network.portWarning()),
       "आप कस्टम पोर्ट का उपयोग कर रहे हैं इसलिए अन्य डिवाइस आपको पहचान नहीं सकते हैं। "
       "(डिफ़ॉल्ट: 51516)"},
      {std::string(h.settingsTab.network.multicastGroupWarning()),
       "आप कस्टम मल्टीकास्ट पते का उपयोग कर रहे हैं इसलिए अन्य डिवाइस आपको पहचान नहीं सकते हैं। "
       "(डिफ़ॉल्ट: 224.0.0.167)"},
      {h.apkPickerPage.apps(7), "7 ऐप्स"},
      {h.dialogs.cannotOpenFile.content("l.txt"),
       "\"l.txt\" खोल नहीं सके। क्या यह फ़ाइल स्थानांतरित कर दी गई या नाम बदला या हटा दिया गया "
       "है?"},
      {h.dialogs.fileNameInput.original("m.txt"), "मूल: m.txt"},
      {h.progressPage.total.count(3, 10), "फाइलें: 3/10"},
      {h.progressPage.total.size("1 MB", "-"), "आकार: 1 MB/-"},
      {h.progressPage.total.speed("2 MB"), "गति: 2 MB/सेकंड"},
      {h.progressPage.total.title.sending("-"), "कुल प्रगति (-)"},
      {h.aliasGenerator.combination("प्यारा", "आम"), "प्यारा आम"},
      {std::string(h.chatUi.typeMessage()), "संदेश टाइप करें"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // These checks tie keys to each other without quoting the text, so a rewording passes as long as
  // both keys of a pair change together.
  EXPECT_EQ(h.web.enterPin(), h.dialogs.pin.title());
  EXPECT_EQ(h.assetPicker.sActionSelectHint(), h.assetPicker.select());
  EXPECT_EQ(h.assetPicker.preview(), h.networkInterfacesPage.preview());
  EXPECT_EQ(h.assetPicker.sActionPreviewHint(), h.networkInterfacesPage.preview());
  EXPECT_EQ(h.settingsTab.general.languageOptions.system(),
            h.settingsTab.general.brightnessOptions.system());
  EXPECT_EQ(h.settingsTab.title(), h.general.settings());
  EXPECT_EQ(h.dialogs.errorDialog.title(), h.general.error());
  EXPECT_EQ(h.tray.open(), h.general.open());
  EXPECT_EQ(h.web.waiting(), h.sendPage.waiting());
  EXPECT_EQ(h.receiveOptionsPage.destination(), h.settingsTab.receive.destination());
}

TEST(HiTextsTest, ReceiveSubtitle) {
  // 0 and 2 share the plural noun with a digit, while 1 uses a number word and the singular noun.
  EXPECT_EQ(hi().receivePage.subTitle(0), "आपको 0 फाइलें भेजना चाहता है");
  EXPECT_EQ(hi().receivePage.subTitle(1), "आपको एक फाइल भेजना चाहता है");
  EXPECT_EQ(hi().receivePage.subTitle(2), "आपको 2 फाइलें भेजना चाहता है");
  EXPECT_TRUE(Translations(AppLocale::hi).meta().overrides.empty());
}

TEST(HiTextsTest, AliasesAreAnAdjectiveThenAFruitFromItsOwnLists) {
  const std::vector<std::string> adjectives = hi().aliasGenerator.adjectives();
  const std::vector<std::string> fruits = hi().aliasGenerator.fruits();
  // The sizes are asserted first, so the indexes 7, 17 and 11 below are known to be in range.
  ASSERT_EQ(adjectives.size(), 38u);
  ASSERT_EQ(fruits.size(), 26u);
  EXPECT_EQ(adjectives.front(), "प्यारा");
  // The same word also stands at index 0. Repeats stay in the list, and removing this one would
  // shift the later positions and break the size of 38.
  EXPECT_EQ(adjectives[7], "प्यारा");
  EXPECT_EQ(adjectives[17], "गजब का");
  EXPECT_EQ(adjectives.back(), "बुद्धिमान");
  EXPECT_EQ(fruits[11], "सलाद पत्ता");
  EXPECT_EQ(fruits.back(), "टमाटर");

  const AliasGeneratorTexts texts = aliasGeneratorTexts(hi());
  struct Case {
    std::string alias;
    bool generated;
  };
  // The second alias joins adjective 17 and fruit 11, both of two words, so four words must still
  // be recognized as one pair. Swapping the parts of the first alias makes it unknown, and the
  // English alias fails because Hindi replaces the English lists.
  const std::vector<Case> cases = {
      {"प्यारा आम", true},
      {"गजब का सलाद पत्ता", true},
      {"आम प्यारा", false},
      {"Cute Mango", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

}  // namespace
}  // namespace zt::app::hi_texts
