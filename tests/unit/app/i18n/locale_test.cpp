/*
 * Checks how the app arrives at a language and how the chosen table reaches its readers. Language
 * tags, POSIX names and environment variables are turned into a supported locale, with English as
 * the last resort. LocaleSettings then holds the current locale, whether it follows the device,
 * and the tables built so far, and tells its listeners about changes. The fixture feeds it a
 * device list that a test can change midway, so the order of calls inside a test matters. The
 * remaining tests cover the readers: asset picker texts, alias words, the process-wide table and
 * section coverage.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/app_locale.h"
#include "app/provider/locale/asset_picker_texts.h"
#include "app/provider/locale/device_locale.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/section_rule.h"

namespace zt::app {
namespace {

// One tag as a platform might report it and the locale it must lead to.
struct TagCase {
  std::string tag;
  AppLocale expected;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const TagCase& c, std::ostream* os) {
  *os << c.tag;
}

class LanguageTagTest : public ::testing::TestWithParam<TagCase> {};

// Compares the text forms instead of the enum values, so a failure shows names such as
// "AppLocale.ptBr".
TEST_P(LanguageTagTest, ChoosesTheSupportedLocale) {
  EXPECT_EQ(toString(parseLanguageTag(GetParam().tag)), toString(GetParam().expected))
      << GetParam().tag;
}

// A tag with a known country wins on that country, even across languages: "sv-TW" gives zhTw.
// Otherwise the language decides, so "es-MX" gives esEs and plain "pt" gives ptBr. A script alone
// changes nothing, as "zh-Hant" stays zhCn. Letter case counts: "de-at" falls to English while
// "de-AT" gives German.
INSTANTIATE_TEST_SUITE_P(
    Tags, LanguageTagTest,
    ::testing::Values(TagCase{"de-AT", AppLocale::de}, TagCase{"pt", AppLocale::ptBr},
                      TagCase{"pt-PT", AppLocale::ptPt}, TagCase{"zh", AppLocale::zhCn},
                      TagCase{"zh-SG", AppLocale::zhCn}, TagCase{"zh-Hant-TW", AppLocale::zhTw},
                      TagCase{"zh-Hant", AppLocale::zhCn}, TagCase{"zh-HK", AppLocale::zhHk},
                      TagCase{"sv-TW", AppLocale::zhTw}, TagCase{"sv", AppLocale::en},
                      TagCase{"EN", AppLocale::en}, TagCase{"english", AppLocale::en},
                      TagCase{"fr_CA", AppLocale::fr}, TagCase{"es-MX", AppLocale::esEs},
                      TagCase{"es", AppLocale::esEs}, TagCase{"es-419", AppLocale::esEs},
                      TagCase{"en-GB", AppLocale::en}, TagCase{"de-at", AppLocale::en},
                      TagCase{"", AppLocale::en}),
    [](const auto& info) {
      // A parameter name may not be empty in GoogleTest, so the empty tag gets a word of its own.
      std::string name = info.param.tag.empty() ? "empty" : info.param.tag;
      for (char& c : name) {
        // GoogleTest refuses '-' in a test name. Both separators become 'x', so "fr_CA" runs as
        // "frxCA"; adding "fr-CA" as well would give a duplicate name.
        if (c == '-' || c == '_') c = 'x';
      }
      return name;
    });

TEST(AppLocaleTest, KeepsTheFixedOrderAndTextForms) {
  const auto tags = AppLocaleUtils::supportedLocales();
  EXPECT_EQ(tags.front(), "en");
  EXPECT_EQ(tags[4], "es-ES");
  EXPECT_EQ(tags[16], "pt-PT");
  EXPECT_EQ(tags.back(), "zh-TW");
  EXPECT_EQ(toString(AppLocale::ptBr), "AppLocale.ptBr");
  EXPECT_EQ(countryCode(AppLocale::de), std::nullopt);
  EXPECT_EQ(countryCode(AppLocale::zhHk), "HK");
  // No script is stored for zhTw, although the tag "zh-Hant-TW" is accepted for it.
  EXPECT_EQ(scriptCode(AppLocale::zhTw), std::nullopt);
}

// Parsing cuts off the encoding and the modifier but keeps old codes: "in_ID" stays "in" and still
// leads to Indonesian when a locale is chosen. "C" and "POSIX" name no language and give nullopt.
TEST(DeviceLocaleTest, ReadsPosixNamesAndReplacesDeprecatedCodes) {
  struct Case {
    std::string name;
    std::optional<DeviceLocale> parsed;
    AppLocale chosen;
  };
  const std::vector<Case> cases = {
      {"de_AT.UTF-8", DeviceLocale{"de", "", "AT"}, AppLocale::de},
      {"pt_PT.UTF-8@euro", DeviceLocale{"pt", "", "PT"}, AppLocale::ptPt},
      {"zh_Hant_TW", DeviceLocale{"zh", "Hant", "TW"}, AppLocale::zhTw},
      {"in_ID", DeviceLocale{"in", "", "ID"}, AppLocale::id},
      {"sv_ZR", DeviceLocale{"sv", "", "ZR"}, AppLocale::en},
      {"C.UTF-8", std::nullopt, AppLocale::en},
      {"POSIX", std::nullopt, AppLocale::en},
  };
  for (const Case& c : cases) {
    const auto parsed = parsePosixLocale(c.name);
    EXPECT_EQ(parsed, c.parsed) << c.name;
    // For names without a language there is nothing to choose from, so their chosen value is not
    // compared.
    if (parsed) {
      EXPECT_EQ(toString(chooseForDevice(*parsed)), toString(c.chosen)) << c.name;
    }
  }
  // Language and country are replaced independently: "iw" becomes "he" and "ZR" becomes "CD" in
  // the same call.
  EXPECT_EQ(normalizeDeviceLocale({"iw", "", "ZR"}), (DeviceLocale{"he", "", "CD"}));
  EXPECT_EQ(normalizeDeviceLocale({"de", "", "DD"}).countryCode, "DE");
}

TEST(DeviceLocaleTest, EnvironmentPrefersLcAllThenLcMessagesThenLang) {
  std::map<std::string, std::string> env = {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "ja_JP"}};
  // Captures the map by reference, so the changes to env below are seen by the next lookup.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_EQ(environmentDeviceLocales(lookup), (std::vector<DeviceLocale>{{"ja", "", "JP"}}));
  // LC_ALL wins even when it names no language: "C" gives an empty list and does not fall through
  // to the ja_JP still set in LC_MESSAGES.
  env["LC_ALL"] = "C";
  EXPECT_TRUE(environmentDeviceLocales(lookup).empty());
  env.clear();
  EXPECT_TRUE(environmentDeviceLocales(lookup).empty());
}

// GoogleTest builds a new fixture for each test, so changes to device or settings do not leak into
// the next one.
class LocaleSettingsTest : public ::testing::Test {
 protected:
  std::vector<DeviceLocale> device = {{"de", "", "AT"}};
  // The callback reads device when it is called, so a test can change the list and then ask for
  // the device locale again. Device is declared first and thus exists before settings is built.
  LocaleSettings settings{[this] { return device; }};
};

TEST_F(LocaleSettingsTest, StartsInEnglishWithOnlyEnglishBuilt) {
  EXPECT_EQ(settings.currentLocale(), AppLocale::en);
  EXPECT_FALSE(settings.followsDeviceLocale());
  EXPECT_TRUE(settings.isBuilt(AppLocale::en));
  EXPECT_FALSE(settings.isBuilt(AppLocale::fr));
  // An unbuilt language reads as English.
  EXPECT_EQ(settings.translations(AppLocale::fr).meta().locale, AppLocale::en);
}

TEST_F(LocaleSettingsTest, FollowingTheDeviceStopsOnSetLocaleAndResumesOnTheSystemChoice) {
  std::vector<AppLocale> heard;
  settings.addListener([&](AppLocale locale, const Translations& table) {
    // The table handed to a listener must already be the one of the new locale.
    EXPECT_EQ(table.meta().locale, locale);
    heard.push_back(locale);
  });

  settings.useDeviceLocale();
  EXPECT_EQ(settings.currentLocale(), AppLocale::de);
  EXPECT_TRUE(settings.followsDeviceLocale());
  EXPECT_EQ(settings.current().meta().locale, AppLocale::de);

  // The first entry of the list decides, so "fr-CA" wins over "de-DE".
  settings.handleSystemLocalesChanged({"fr-CA", "de-DE"});
  EXPECT_EQ(settings.currentLocale(), AppLocale::fr);

  settings.setLocale(AppLocale::ja);  // the user picks a language
  // Ignored, because setLocale ended following the device; no entry for Russian appears in heard.
  settings.handleSystemLocalesChanged({"ru-RU"});
  EXPECT_EQ(settings.currentLocale(), AppLocale::ja);
  EXPECT_FALSE(settings.followsDeviceLocale());

  device = {{"pt", "", "PT"}};
  settings.useDeviceLocale();  // the user picks the system language
  EXPECT_EQ(settings.currentLocale(), AppLocale::ptPt);
  // An empty list gives English but keeps following, so a later system change would still count.
  settings.handleSystemLocalesChanged({});
  EXPECT_EQ(settings.currentLocale(), AppLocale::en);
  EXPECT_TRUE(settings.followsDeviceLocale());

  // An unreadable tag gives English and counts as a choice by the user, so following ends.
  settings.setLocaleRaw("not a tag");
  EXPECT_EQ(settings.currentLocale(), AppLocale::en);
  EXPECT_FALSE(settings.followsDeviceLocale());

  // English stands twice: once for the empty system list and once for the raw tag. The listener is
  // thus called even when the locale stays the same.
  EXPECT_EQ(heard, (std::vector<AppLocale>{AppLocale::de, AppLocale::fr, AppLocale::ja,
                                           AppLocale::ptPt, AppLocale::en, AppLocale::en}));
}

TEST_F(LocaleSettingsTest, DeviceWithoutLanguageGivesEnglish) {
  device.clear();
  settings.setLocale(AppLocale::it);
  settings.useDeviceLocale();
  EXPECT_EQ(settings.currentLocale(), AppLocale::en);
  EXPECT_TRUE(settings.followsDeviceLocale());
}

TEST_F(LocaleSettingsTest, InitI18nBuildsEveryTableAndKeepsEarlierOnesReadable) {
  settings.setLocale(AppLocale::fr);
  // Keeps a reference to the table built by setLocale. It must stay readable after initI18n has
  // put another table in its place.
  const Translations& before = settings.current();
  initI18n(settings);
  for (const AppLocaleInfo& locale : kAppLocales) {
    EXPECT_TRUE(settings.isBuilt(locale.value)) << locale.name;
  }
  EXPECT_TRUE(settings.translations(AppLocale::fr).meta().cardinalResolver);
  EXPECT_FALSE(settings.translations(AppLocale::de).meta().cardinalResolver);
  // The addresses differ, so French was built anew, this time with its plural resolver.
  EXPECT_NE(&settings.current(), &before);
  EXPECT_EQ(before.general.cancel(), "Annuler");
}

TEST_F(LocaleSettingsTest, AssetPickerTextsFollowTheCurrentLanguageWithoutANewSource) {
  // The delegate is made once and reads settings on each call, which is why the later setLocale
  // shows without a new delegate.
  const TranslatedAssetPickerTextDelegate texts(settings);
  EXPECT_EQ(texts.languageCode(), "en");
  EXPECT_EQ(texts.confirm(), "Confirm");
  EXPECT_EQ(texts.sTypeOtherLabel(), "Other media");
  settings.setLocale(AppLocale::zhTw);
  EXPECT_EQ(texts.languageCode(), "zh");
  EXPECT_EQ(texts.sUnitAssetCountLabel(), settings.current().assetPicker.sUnitAssetCountLabel());
}

TEST(AliasTextsTest, EnglishTableGivesTheAliasWordsTheDefaultAliasRulesKnow) {
  const Translations english(AppLocale::en);
  const AliasGeneratorTexts texts = aliasGeneratorTexts(english);
  const AliasGeneratorTexts& known = englishAliasGeneratorTexts();
  EXPECT_EQ(texts.adjectives, known.adjectives);
  EXPECT_EQ(texts.fruits, known.fruits);
  EXPECT_EQ(texts.combination("Cute", "Mango"), known.combination("Cute", "Mango"));
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
}

TEST(TranslationsGlobalTest, TReadsTheProcessTable) {
  EXPECT_EQ(t().appName(), "Zentrove");
  // Compares addresses: t() must return the very table held by the process-wide settings, not an
  // equal copy.
  EXPECT_EQ(&t(), &LocaleSettings::instance().current());
}

// A section can count as translated while one of its subsections does not: Ukrainian has "general"
// but not "general.shortMessages". Unknown names give false even for English, and so does the path
// of a single key.
TEST(SectionRuleTest, FollowsEachLocalesCoverage) {
  struct Case {
    AppLocale locale;
    std::string section;
    bool translated;
  };
  const std::vector<Case> cases = {
      {AppLocale::en, "chatCall.status", true},
      {AppLocale::nl, "chatUi", false},
      {AppLocale::de, "chatUi", true},
      {AppLocale::zhCn, "chatCall.status", true},
      {AppLocale::de, "chatCall.status", false},
      {AppLocale::de, "chatCall.shortMessages", true},
      {AppLocale::uk, "general.shortMessages", false},
      {AppLocale::uk, "general", true},
      {AppLocale::ptPt, "dialogs.pin", false},
      {AppLocale::ptPt, "dialogs.quickActions", true},
      {AppLocale::ms, "aliasGenerator", true},
      {AppLocale::de, "aliasGenerator", false},
      {AppLocale::fr, "progressPage.remainingTime", false},
      {AppLocale::fr, "progressPage.total", true},
      {AppLocale::ja, "networkInterfacesPage", false},
      {AppLocale::ja, "settingsTab.network.networkOptions", false},
      {AppLocale::tr, "settingsTab.network.networkOptions", true},
      {AppLocale::zhTw, "privacyPolicyPage", false},
      {AppLocale::fr, "general.cancel", false},  // a key, not a section
      {AppLocale::en, "nothing", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translatesSection(c.locale, c.section), c.translated)
        << toString(c.locale) << " " << c.section;
  }
}

}  // namespace
}  // namespace zt::app
