/*
 * Tests the translation table itself: filled-in parameters, links between keys, fallback to
 * English, overrides and the choice of plural form. Where a test needs another locale without its
 * real texts, it passes kOpenOnlyTable, so that nearly everything reads in English and only the
 * rule under test varies. A count goes to the resolver if the table has one, otherwise to the
 * language's own rule, and the resulting category selects the form. The last tests take single
 * parts on their own: plural categories, the selection of a form, and the mapping between keys and
 * dotted paths.
 */
#include "app/provider/locale/translations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/plural_rules.h"

namespace zt::app {
namespace i18n {
// Built from fixtures/open_only.json: a locale that translates only general.open.
extern const LocaleTable kOpenOnlyTable;
}  // namespace i18n

namespace {

// Built from the locale alone, with neither overrides nor a resolver. The override test relies on
// this table staying free of overrides.
const Translations& english() {
  static const Translations table(AppLocale::en);
  return table;
}

TEST(EnglishTextsTest, GiveTheirTextsWithParametersInPlace) {
  const Translations& en = english();
  struct Case {
    std::string got;
    std::string expected;
  };
  // A value is inserted as it is and not expanded again: "{n}" comes out as "{n}". seconds and
  // minutes take the seconds as text already padded, so (5, "07") gives "5:07", while hours pads
  // nothing and gives "2h 3m". apps(1) gives "1 Apps", since that text has no singular form.
  const std::vector<Case> cases = {
      {std::string(en.appName()), "Zentrove"},
      {std::string(en.locale()), "English"},
      {std::string(en.general.cancel()), "Cancel"},
      {std::string(en.general.delete_()), "Delete"},
      {std::string(en.general.shortMessages.networkFailed()), "Network error"},
      {std::string(en.sendPage.waiting()), "Waiting for response\u2026"},
      {en.dialogs.cannotOpenFile.content("C:\\a b.txt"),
       "Could not open \"C:\\a b.txt\". Has this file been moved, renamed or deleted?"},
      {en.dialogs.fileNameInput.original(""), "Original: "},
      {en.progressPage.total.count(3, 10), "Files: 3 / 10"},
      {en.progressPage.total.size("1 MB", "-"), "Size: 1 MB / -"},
      {en.progressPage.total.speed("2 MB"), "Speed: 2 MB/s"},
      {en.progressPage.total.title.sending("{n}"), "Total progress ({n})"},
      {en.progressPage.remainingTime.seconds("07"), "0:07"},
      {en.progressPage.remainingTime.minutes(5, "07"), "5:07"},
      {en.progressPage.remainingTime.hours(2, 3), "2h 3m"},
      {en.progressPage.remainingTime.days(1, 2, 3), "1d 2h 3m"},
      {en.apkPickerPage.apps(1), "1 Apps"},
      {en.chatUi.onlineDevicesCount(0), "Online devices: 0"},
      {en.settingsTab.other.versionLabel("1.0.0"), "Version: 1.0.0"},
      {en.aliasGenerator.combination("Cute", "Mango"), "Cute Mango"},
      {std::string(en.chatCall.shortMessages.callStartFailed()), "Couldn't start the call"},
      {std::string(en.settingsTab.network.multicastGroupWarning()),
       "You might not be detected by other devices because you are using a custom multicast "
       "address. (default: 224.0.0.167)"},
      {std::string(en.assetPicker.sUnitAssetCountLabel()), "count"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Several keys show the text of another key. Literals pin some of them, and the others are
// compared with the key they must match.
TEST(EnglishTextsTest, LinksShowTheirTargets) {
  const Translations& en = english();
  EXPECT_EQ(en.dialogs.errorDialog.title(), en.general.error());
  EXPECT_EQ(en.tray.open(), "Open");
  EXPECT_EQ(en.web.waiting(), en.sendPage.waiting());
  EXPECT_EQ(en.receiveOptionsPage.destination(), "Save to folder");
  EXPECT_EQ(en.chatUi.typeMessage(), "Type message");
  EXPECT_EQ(en.settingsTab.title(), en.general.settings());
  EXPECT_EQ(en.settingsTab.general.brightnessOptions.system(),
            en.settingsTab.general.languageOptions.system());
}

// The getter returns a fresh vector, so clearing the local copy must not shorten the next read.
TEST(EnglishTextsTest, WordListsKeepTheirOrderAndAreNewOnEveryRead) {
  const Translations& en = english();
  std::vector<std::string> adjectives = en.aliasGenerator.adjectives();
  // Stops the test on a wrong size, before index 8 or back() can read outside the list.
  ASSERT_EQ(adjectives.size(), 38u);
  EXPECT_EQ(adjectives[7], "Cute");
  EXPECT_EQ(adjectives[8], "Cunning");
  EXPECT_EQ(adjectives.back(), "Wise");
  adjectives.clear();
  EXPECT_EQ(en.aliasGenerator.adjectives().size(), 38u);
  const auto fruits = en.aliasGenerator.fruits();
  ASSERT_EQ(fruits.size(), 26u);
  EXPECT_EQ(fruits.front(), "Apple");
  EXPECT_EQ(fruits.back(), "Tomato");
}

TEST(TranslationsTest, ALocaleTranslatingOnlyOpenChangesTheTrayThroughItsLink) {
  // The empty second and third arguments mean no overrides and no resolver; the fourth replaces
  // the texts of the locale.
  const Translations de(AppLocale::de, {}, {}, &i18n::kOpenOnlyTable);
  EXPECT_EQ(de.general.open(), "Öffnen");
  // The fixture has no text for tray.open, yet the result is German. The link is followed to
  // general.open within this table, before English is considered.
  EXPECT_EQ(de.tray.open(), "Öffnen");
  // Everything else falls back to English, key by key and section by section.
  EXPECT_EQ(de.general.cancel(), "Cancel");
  EXPECT_EQ(de.chatUi.send(), "Send");
  EXPECT_EQ(de.chatUi.typeMessage(), "Type message");
  // German puts 3 in the category other, and the form for it then comes from English.
  EXPECT_EQ(de.receivePage.subTitle(3), "wants to send you 3 files");
  EXPECT_EQ(de.meta().locale, AppLocale::de);
}

TEST(TranslationsTest, OverridesReplaceTextsAndAreSeenThroughLinks) {
  // Overrides are keyed by dotted path and may hold placeholders, which are filled as in built-in
  // texts: "{original}" becomes "a.txt". A path that names no key is accepted and changes nothing.
  const Translations en(AppLocale::en, {{"general.open", "Ouvrir"},
                                        {"dialogs.fileNameInput.original", "Avant : {original}"},
                                        {"no.such.key", "ignored"}});
  // The override was given for general.open only, and tray.open shows it through the link.
  EXPECT_EQ(en.tray.open(), "Ouvrir");
  EXPECT_EQ(en.dialogs.fileNameInput.original("a.txt"), "Avant : a.txt");
  EXPECT_EQ(en.general.cancel(), "Cancel");
  // The unknown key still counts, because meta keeps the overrides as they were passed in.
  EXPECT_EQ(en.meta().overrides.size(), 3u);
  // Overrides belong to one table; another English table does not see them.
  EXPECT_TRUE(english().meta().overrides.empty());
}

// Runs the installed rule over languages whose own rules differ, then builds tables without a
// resolver to show the contrast. The text is English throughout, so a wrong category is visible as
// the wrong sentence.
TEST(TranslationsTest, ReceiveSubtitlePicksItsFormByTheInstalledRule) {
  struct Case {
    AppLocale locale;
    std::int64_t n;
    std::string expected;
  };
  const std::string one = "wants to send you a file";
  // The rule start-up installs ignores each language's own: 0 and 2 take other, 1 takes one.
  const std::vector<Case> cases = {
      {AppLocale::en, 0, "wants to send you 0 files"},
      {AppLocale::en, 1, one},
      {AppLocale::en, 12, "wants to send you 12 files"},
      // French would count 0 as singular.
      {AppLocale::fr, 0, "wants to send you 0 files"},
      {AppLocale::fr, 2, "wants to send you 2 files"},
      // Russian would take the singular for 21.
      {AppLocale::ru, 21, "wants to send you 21 files"},
      {AppLocale::ru, 1, one},
      {AppLocale::ptPt, 0, "wants to send you 0 files"},
      {AppLocale::ptBr, 0, "wants to send you 0 files"},
      // Japanese has no singular of its own, yet 1 takes the one form.
      {AppLocale::ja, 1, one},
      {AppLocale::ja, 2, "wants to send you 2 files"},
  };
  for (const Case& c : cases) {
    // English forms in every locale: the test is about the rule, not the texts.
    const Translations table(c.locale, {}, defaultCardinalResolver(c.locale),
                             &i18n::kOpenOnlyTable);
    // The message gives locale and count, since several rows expect the same sentence.
    EXPECT_EQ(table.receivePage.subTitle(c.n), c.expected) << toString(c.locale) << " " << c.n;
  }
  // Without a resolver a table follows the language's built-in rule.
  const Translations fr(AppLocale::fr, {}, {}, &i18n::kOpenOnlyTable);
  // French counts 0 as singular, so the same call that gave "0 files" with the resolver gives the
  // singular here.
  EXPECT_EQ(fr.receivePage.subTitle(0), one);
  const Translations ja(AppLocale::ja, {}, {}, &i18n::kOpenOnlyTable);
  // Japanese has only the category other, so 1 takes the plural text and reads "1 files".
  EXPECT_EQ(ja.receivePage.subTitle(1), "wants to send you 1 files");
}

// Categories are looked up by language tag, and the region can matter: "pt" calls 0 singular,
// "pt-PT" does not.
TEST(PluralRulesTest, CardinalCategoriesOfWholeNumbers) {
  using C = PluralCategory;
  struct Case {
    std::string tag;
    std::int64_t n;
    C expected;
  };
  // Russian looks at the last digits: 21 is one, 22 is few, but 11 and 112 end in 11 and 12 and
  // are many. Polish gives one to 1 alone, so 21 is many. Arabic uses the remainder by 100: 103
  // leaves 3 and is few, 100 leaves 0 and is other. The sign is ignored, so -1 is one; INT64_MIN
  // has no positive counterpart in 64 signed bits, and its row covers that limit.
  const std::vector<Case> cases = {
      {"en", 0, C::other},  {"en", 1, C::one},           {"en", 2, C::other},
      {"en", -1, C::one},   {"de", 1, C::one},           {"fr", 0, C::one},
      {"fr", 1, C::one},    {"fr", 2, C::other},         {"fr", 1000000, C::many},
      {"es", 0, C::other},  {"pt", 0, C::one},           {"pt-PT", 0, C::other},
      {"pt-PT", 1, C::one}, {"hi", 0, C::one},           {"ru", 1, C::one},
      {"ru", 2, C::few},    {"ru", 5, C::many},          {"ru", 11, C::many},
      {"ru", 21, C::one},   {"ru", 22, C::few},          {"ru", 112, C::many},
      {"uk", 24, C::few},   {"pl", 1, C::one},           {"pl", 2, C::few},
      {"pl", 5, C::many},   {"pl", 12, C::many},         {"pl", 21, C::many},
      {"pl", 22, C::few},   {"ar", 0, C::zero},          {"ar", 1, C::one},
      {"ar", 2, C::two},    {"ar", 3, C::few},           {"ar", 103, C::few},
      {"ar", 11, C::many},  {"ar", 100, C::other},       {"ja", 1, C::other},
      {"zh", 1, C::other},  {"en", INT64_MIN, C::other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cardinalCategory(c.tag, c.n), c.expected) << c.tag << " " << c.n;
  }
}

TEST(PluralRulesTest, MissingFormsFallBackToOther) {
  // The empty braces leave each form unset, so the tests can fill in just the ones they need.
  PluralForms forms{};
  forms[static_cast<int>(PluralCategory::one)] = "one";
  forms[static_cast<int>(PluralCategory::other)] = "other";
  // few has no form here, so the selection moves on to other.
  EXPECT_STREQ(selectPluralForm(forms, PluralCategory::few, 3), "other");
  EXPECT_STREQ(selectPluralForm(forms, PluralCategory::one, 1), "one");
  forms[static_cast<int>(PluralCategory::zero)] = "zero";
  // A zero form wins for the count 0 even though the category passed in is other. Languages
  // without a zero category can thus still have a special text for it.
  EXPECT_STREQ(selectPluralForm(forms, PluralCategory::other, 0), "zero");
  // With neither the wanted form nor other present the result is null, which a caller must check
  // before using it as a string.
  EXPECT_EQ(selectPluralForm(PluralForms{}, PluralCategory::one, 1), nullptr);
}

// The two functions are inverses: the underscore in the enumerator stands where the path has a
// dot.
TEST(KeyPathTest, NamesEveryKeyByItsDottedPath) {
  EXPECT_EQ(keyPath(i18n::TextKey::tray_open), "tray.open");
  EXPECT_EQ(keyOfPath("receivePage.subTitle"), i18n::TextKey::receivePage_subTitle);
  // A section name is a prefix of keys but not a key itself, so the lookup returns an empty
  // optional.
  EXPECT_EQ(keyOfPath("receivePage"), std::nullopt);
}

}  // namespace
}  // namespace zt::app
