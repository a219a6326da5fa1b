// Each locale's table as start-up builds it, checked against that locale's own expectations:
// what it leaves to English, texts quoted byte for byte, the keys that share a text, the
// receive subtitle's plural forms and the alias lists. One data table per locale, one test per
// kind of check over all locales.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::locale_texts {
namespace {

using i18n::TextKey;

// Persian joins the parts of a word with a zero-width non-joiner; the texts below spell it out
// so that a lost one (a run-together word) shows.
#define ZWNJ "\u200c"

// Stands for the last item of a list.
constexpr std::size_t kLast = std::numeric_limits<std::size_t>::max();

// A text of the table and the text it must be (or another text of the table it must equal or
// differ from).
struct TextCase {
  // Takes views but stores copies. A plain getter passes its view directly, and a text composed
  // from arguments passes a temporary string that lives until the constructor has copied it.
  // Holding views as members would leave the composed texts dangling once the list is built.
  TextCase(std::string_view got, std::string_view expected) : got(got), expected(expected) {}
  std::string got;
  std::string expected;
};

// A key that the locale's file writes as a link to another key.
struct Link {
  // The key whose own entry in the locale's table must be a link.
  TextKey key;
  // The key that entry must name. The target is compared as a key and not by its text, so a link
  // to another key with the same wording fails.
  TextKey target;
};

// A file count and the complete subtitle it must give. The count is 64 bits wide, and the expected
// text shows both whether the number is printed and which form was taken.
struct Subtitle {
  std::int64_t n;
  std::string expected;
};

// One pinned place in an alias list. Pinning a few places, often the first and the last, notices a
// shifted or reordered list without quoting all of it.
struct ListItem {
  std::size_t index;  // kLast: the last one
  std::string text;
};

// An alias and whether it must count as generated. The refused ones matter as much as the accepted
// ones: a swapped word order or a word from another language's list shows that the check uses this
// table's lists and its way of joining.
struct AliasCase {
  std::string alias;
  bool generated;
};

// Everything one locale expects. The locale functions fill it with designated initialisers, which
// C++20 requires in declaration order, so moving a member here means reordering those functions
// too. Members with a default can be left out, and then either nothing is checked or the English
// list sizes apply.
struct LocaleTexts {
  // Texts of keys left to English, and what else the table holds on its own.
  std::vector<TextCase> englishTexts;
  // The keys whose own text is byte-equal to the English one. Left unset, the check is skipped; an
  // empty set would instead demand that no such key exists. Simplified Chinese is the one locale
  // here that sets it.
  std::optional<std::set<std::string>> ownTextsEqualToEnglish{};
  // Links the locale's table must write itself. They are read from the raw entries, because the
  // getters return the target's text and cannot show whether it was reached by a link or written
  // out twice.
  std::vector<Link> links{};
  // Byte-exact texts, keys that share one text, texts that must differ.
  std::vector<TextCase> texts;
  // Pairs read from the same table that must agree. They don't pin the wording, so a text that
  // matters in itself also belongs in texts. A pair may agree through a link or through two equal
  // entries; both pass.
  std::vector<TextCase> sameTexts{};
  // Pairs that must not agree. They catch what equality cannot, such as two linked keys that both
  // fell back to English.
  std::vector<TextCase> differentTexts{};
  // The receive subtitle of the table as start-up builds it, and of one built without a
  // cardinal resolver.
  std::vector<Subtitle> subtitles;
  // Expectations for a table built from the locale alone. They are given where that table's choice
  // of form is worth pinning, as for French 0 or Japanese 1, and stay empty for the others.
  std::vector<Subtitle> bareSubtitles{};
  // The alias generator's lists (the English ones unless the locale writes its own).
  std::size_t adjectiveCount = 38;
  // Counts entries, repeated words included, and not different words. Together with 38 adjectives
  // this makes 38 x 26 = 988 pairs.
  std::size_t fruitCount = 26;
  // Places may be given in any order and may share a word, since each item is looked up on its own
  // by its index.
  std::vector<ListItem> adjectives{};
  std::vector<ListItem> fruits{};
  // The number of different aliases over all adjective and fruit pairs. A list with repeats gives
  // fewer than its pairs: for Arabic 832 instead of 988. Where it is unset, nothing is counted,
  // even if words repeat.
  std::optional<std::size_t> distinctAliases{};  // when some words repeat
  // Has no default, as each locale function lists at least one alias that must be recognised.
  std::vector<AliasCase> aliases;
};

// One row of the table that drives the tests: how to build the locale's Translations and where its
// expectations come from. Expectations are held as functions, so they are computed inside a
// running test, where a failed EXPECT is reported under that locale's name.
struct Locale {
  // Shown in failure messages and used as the suffix of the test name, so it must be unique and
  // consist of letters, digits or underscores.
  const char* name;
  AppLocale locale;
  // Start-up installs the language's cardinal rule in every table but English and German.
  bool installsCardinalRule;
  // Builds the set of keys without an own entry. A lambda without captures converts to this plain
  // pointer. The call is delayed until the test runs, because helpers such as without() and
  // sections() contain checks of their own.
  std::set<std::string> (*leftToEnglish)();
  // Gets the built table as an argument, because many expected pairs read both of their sides from
  // it.
  LocaleTexts (*texts)(const Translations& table);
};

// A failing case names its locale.
void PrintTo(const Locale& l, std::ostream* os) {
  *os << l.name;
}

// The English table to compare with, for texts that are long or that must differ from English. It
// is built from the locale alone and lives until the process ends, so views taken from it stay
// valid.
const Translations& english() {
  static const Translations table(AppLocale::en);
  return table;
}

// Built once per process, as start-up builds it.
const Translations& table(const Locale& l) {
  // Shared by the four tests and keyed by locale. The map isn't locked, which fits tests that run
  // one after another in a process.
  static std::map<AppLocale, std::unique_ptr<const Translations>> tables;
  // The lookup inserts a null pointer for a locale seen for the first time. Because built is a
  // reference to that slot, the assignment below stores the new table in the map.
  std::unique_ptr<const Translations>& built = tables[l.locale];
  if (!built) {
    // German passes an empty resolver here, so its table has to choose plural forms by itself. The
    // flag is read on the first call for a locale; later calls return the stored table whatever
    // the flag says.
    built = std::make_unique<const Translations>(
        l.locale, TranslationOverrides{},
        l.installsCardinalRule ? defaultCardinalResolver(l.locale) : CardinalResolver{});
  }
  return *built;
}

// keys less the removed ones, each of which it must hold.
std::set<std::string> without(std::set<std::string> keys, const std::vector<std::string>& removed) {
  // erase returns how many keys it removed, 1 or 0 for a set. A key that was not there shows that
  // the base set or the removal list has changed, and is reported by its path. EXPECT is used
  // because ASSERT works just in functions that return void.
  for (const std::string& key : removed) EXPECT_EQ(keys.erase(key), 1u) << key;
  return keys;
}

// Joins two sets taken as copies or references, leaving the caller's sets alone. A key already
// present is simply kept, so an overlap is not reported, unlike a failed removal in without().
std::set<std::string> with(std::set<std::string> keys, const std::set<std::string>& added) {
  keys.insert(added.begin(), added.end());
  return keys;
}

// Every key of these sections, none of which may be empty.
std::set<std::string> sections(const std::vector<std::string>& prefixes) {
  // Collects several sections into one set. A key found under two prefixes counts once, so
  // overlapping prefixes do no harm.
  std::set<std::string> keys;
  for (const std::string& prefix : prefixes) {
    const std::set<std::string> more = test::keysUnder(prefix);
    // A renamed section would otherwise contribute nothing, and the set comparison would then
    // report a long list of keys instead of the prefix that caused it.
    EXPECT_FALSE(more.empty()) << prefix;
    keys.insert(more.begin(), more.end());
  }
  return keys;
}

// Fetches the network interface keys for the locales that translate none of them. The keys come
// from the key table and not from a list here, so the count is the check that the section still is
// what these locales were written against.
std::set<std::string> interfaceKeys() {
  const std::set<std::string> keys = test::keysUnder("networkInterfacesPage.");
  EXPECT_EQ(keys.size(), 5u);
  return keys;
}

// Removed from the common set for locales with alias words of their own. It is a vector because
// without() walks it and checks each removal. The three belong together: own words joined by the
// English pattern would not match how those languages order them.
const std::vector<std::string> kOwnAliasLists = {
    "aliasGenerator.adjectives", "aliasGenerator.fruits", "aliasGenerator.combination"};
// The chat keys that locales with an otherwise untranslated chat still write. They are taken out
// of the set of chat keys, so without() also proves that they still exist under that prefix.
const std::vector<std::string> kTranslatedChatKeys = {"chatUi.loadingOlderMessages",
                                                      "chatUi.noOlderMessages", "chatUi.webRtc"};
// Seventeen keys written out here, the same ones that versionRowsAndChatLeftToEnglish() adds to
// the chat keys. German, French and Dutch use this list instead of that helper, so a change to the
// common set has to be made in both places or those three tests fail.
const std::set<std::string> kVersionRowsAndKeptLinks = {
    "apkPickerPage.selectMultipleApps",
    "settingsTab.other.advancedUnlocked",
    "settingsTab.other.contactInfo",
    "settingsTab.other.versionInfo",
    "settingsTab.other.versionLabel",
    "settingsTab.other.versionLoading",
    "progressPage.remainingTime.days",
    "progressPage.remainingTime.hours",
    "progressPage.remainingTime.minutes",
    "progressPage.remainingTime.seconds",
    "aliasGenerator.adjectives",
    "aliasGenerator.fruits",
    "aliasGenerator.combination",
    // Links kept from English.
    "dialogs.errorDialog.title",
    "tray.open",
    "web.waiting",
    "receiveOptionsPage.destination",
};
// Japanese, Vietnamese and Hong Kong Chinese leave these to English. They sit under
// settingsTab.network and are not found by the prefix used in interfaceKeys(), which is why they
// are a list of their own.
const std::set<std::string> kNetworkRows = {"settingsTab.network.network",
                                            "settingsTab.network.networkOptions.all",
                                            "settingsTab.network.networkOptions.filtered"};

// Arabic brings its own alias words, so its fallback set is the common one less the three alias
// keys. The link for chatUi.typeMessage is checked from two sides: it must equal the title of the
// message input dialog and must not be the English "Type message". Done and finished share one
// wording, which is quoted for both keys so that a change to either shows. The remaining time is
// compared with the English table instead of a quoted text.
LocaleTexts arTexts(const Translations& a) {
  // Several adjectives repeat: 832 different aliases are what 32 adjectives and 26 fruits give,
  // out of 988 pairs. The adjective comes first. Some entries hold a blank themselves, so
  // adjective 19 with fruit 23 makes an alias of four words that must still be recognised, which a
  // split at the first blank would miss. Vowel marks, as in fruit 11, are part of the compared
  // bytes.
  return {
      .englishTexts =
          {
              {a.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {a.settingsTab.other.versionInfo(), "Version information"},
              {a.chatUi.send(), "Send"},
              {a.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
              {a.progressPage.remainingTime.minutes(3, "07"),
               english().progressPage.remainingTime.minutes(3, "07")},
          },
      .texts =
          {
              {std::string(a.appName()), "Zentrove"},
              {std::string(a.locale()), "العربية"},
              {std::string(a.aboutPage.title()), "عن Zentrove"},
              {std::string(a.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
              {std::string(a.settingsTab.receive.downloads()), "(التنزيلات)"},
              {std::string(a.settingsTab.general.showInContextMenu()),
               "إظهار Zentrove في قائمة السياق"},
              {std::string(a.networkInterfacesPage.info()),
               "بشكل افتراضي، يستخدم Zentrove جميع واجهات الشبكة المتاحة. يمكنك استبعاد الشبكات "
               "غير "
               "المرغوب فيها هنا. تحتاج إلى إعادة تشغيل الخادم لتطبيق التغييرات."},
              {std::string(a.settingsTab.network.portWarning()),
               "ربما لا يتم الكشف عنك من قبل الأجهزة الأخرى لأنك تستخدم منفذ مخصص. (الافتراضي: "
               "51516)"},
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
          },
      .sameTexts =
          {
              {a.settingsTab.title(), a.general.settings()},
              {a.settingsTab.general.languageOptions.system(),
               a.settingsTab.general.brightnessOptions.system()},
              {a.dialogs.profileEditor.imageTypeLabel(), a.assetPicker.sTypeImageLabel()},
              {a.web.enterPin(), a.dialogs.pin.title()},
              {a.assetPicker.sActionSelectHint(), a.assetPicker.select()},
              {a.assetPicker.preview(), a.networkInterfacesPage.preview()},
              {a.assetPicker.sActionPreviewHint(), a.networkInterfacesPage.preview()},
              {a.dialogs.errorDialog.title(), a.general.error()},
              {a.web.waiting(), a.sendPage.waiting()},
              {a.receiveOptionsPage.destination(), a.settingsTab.receive.destination()},
              {a.chatUi.typeMessage(), a.dialogs.messageInput.title()},
          },
      .differentTexts =
          {
              {std::string(a.chatUi.typeMessage()), "Type message"},
          },
      .subtitles =
          {
              {0, "يريد أن يرسل لك 0 ملفات"},
              {1, "يريد أن يرسل لك ملف"},
              {2, "يريد أن يرسل لك 2 ملفات"},
          },
      .adjectives =
          {
              {0, "محبوب"},
              {19, "جميل المظهر"},
              {kLast, "حكيم"},
          },
      .fruits =
          {
              {11, "خَسّ"},
              {23, "توت العُليق"},
              {kLast, "طماطم"},
          },
      .distinctAliases = 832,
      .aliases =
          {
              {"محبوب تفاح", true},
              {"جميل المظهر توت العُليق", true},
              // Blanks around an alias do not count.
              {"  حكيم طماطم ", true},
              {"تفاح محبوب", false},
              {"Cute Mango", false},
          },
  };
}

// Bengali has its own alias lists and leaves the version rows and most of the chat to English.
// Some of its own entries still use English words, such as "(Downloads)" and "3 Apps". They stand
// among the quoted texts and not among the English ones, because their keys are not in the
// fallback set: the Bengali table writes them. Stop and close carry the same wording, so both keys
// are quoted.
LocaleTexts bnTexts(const Translations& b) {
  // One adjective stands at places 1, 22, 25 and 27, so the 38 entries hold at most 35 different
  // words and give at most 35 x 26 = 910 aliases. No distinct count is asked for; the four places
  // are pinned instead. The subtitle puts the digit directly before its counter, "0টি", and uses a
  // word for one.
  return {
      .englishTexts =
          {
              {b.chatUi.send(), "Send"},
              {b.chatUi.onlineDevicesCount(2), "Online devices: 2"},
              {b.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
          },
      .texts =
          {
              {std::string(b.appName()), "Zentrove"},
              {std::string(b.locale()), "বাংলা"},
              {std::string(b.aboutPage.title()), "Zentrove সম্পর্কে"},
              {std::string(b.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
              {std::string(b.settingsTab.receive.downloads()), "(Downloads)"},
              {std::string(b.settingsTab.general.showInContextMenu()),
               "কনটেক্সট মেনুতে Zentrove দেখান"},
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
          },
      .sameTexts =
          {
              {b.general.confirm(), b.assetPicker.confirm()},
              {b.dialogs.profileEditor.imageTypeLabel(), b.assetPicker.sTypeImageLabel()},
              {b.web.enterPin(), b.dialogs.pin.title()},
              {b.assetPicker.preview(), b.networkInterfacesPage.preview()},
              {b.assetPicker.sActionPreviewHint(), b.networkInterfacesPage.preview()},
              {b.settingsTab.general.languageOptions.system(),
               b.settingsTab.general.brightnessOptions.system()},
              {b.settingsTab.title(), b.general.settings()},
              {b.dialogs.errorDialog.title(), b.general.error()},
              {b.tray.open(), b.general.open()},
              {b.web.waiting(), b.sendPage.waiting()},
              {b.receiveOptionsPage.destination(), b.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "আপনাকে 0টি ফাইল পাঠাতে চায়।"},
              {1, "আপনাকে একটি ফাইল পাঠাতে চায়।"},
              {2, "আপনাকে 2টি ফাইল পাঠাতে চায়।"},
          },
      .adjectives =
          {
              {0, "আরাধ্য"},
              {kLast, "জ্ঞানী"},
              {1, "সুন্দর"},
              {22, "সুন্দর"},
              {25, "সুন্দর"},
              {27, "সুন্দর"},
          },
      .fruits =
          {
              {0, "আপেল"},
              {kLast, "টমেটো"},
          },
      .aliases =
          {
              {"সুন্দর আম", true},
              {"জ্ঞানী টমেটো", true},
              {"আম সুন্দর", false},
              {"Cute Mango", false},
          },
  };
}

// German is the one locale in the list whose table is built without an installed plural rule, so
// its subtitles show the choice a table makes by itself: 1 gives "eine Datei", while 0 and 2 print
// the number. Many shared wordings are quoted once per key instead of being compared in pairs, so
// each key is pinned to the German word and not merely to its partner. Done, finished, close and
// quit have four different texts that must not be merged.
LocaleTexts deTexts(const Translations& d) {
  // The minutes text shows how the remaining time is filled in: 3 and "07" give "3:07", so the
  // seconds arrive already padded. The alias lists are the English ones, and "Süße Mango" is
  // refused because its adjective is not in them, although the fruit is spelled the same in both
  // languages. Error title and open are links kept from English that must still read German.
  return {
      .englishTexts =
          {
              {d.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {d.settingsTab.other.versionInfo(), "Version information"},
              {d.settingsTab.other.versionLabel("2.0"), "Version: 2.0"},
              {d.chatUi.send(), "Send"},
              {d.chatUi.refresh(), "Refresh"},
              {d.chatUi.onlineDevicesCount(4), "Online devices: 4"},
              {d.progressPage.remainingTime.minutes(3, "07"), "3:07"},
          },
      .texts =
          {
              {std::string(d.appName()), "Zentrove"},
              {std::string(d.locale()), "Deutsch"},
              {std::string(d.aboutPage.title()), "Über Zentrove"},
              {std::string(d.receiveOptionsPage.appDirectory()), "(Zentrove-Ordner)"},
              {std::string(d.settingsTab.receive.downloads()), "(Downloads)"},
              {std::string(d.settingsTab.general.showInContextMenu()),
               "Zentrove im Kontextmenü anzeigen"},
              {std::string(d.networkInterfacesPage.info()),
               "Standardmäßig verwendet Zentrove alle verfügbaren Netzwerkschnittstellen. Hier "
               "können Sie "
               "unerwünschte Netzwerke ausschließen. Sie müssen den Server neu starten, um die "
               "Änderungen "
               "zu übernehmen."},
              {std::string(d.settingsTab.network.portWarning()),
               "Möglicherweise wirst du von anderen Geräten nicht erkannt, weil du einen "
               "benutzerdefinierten Port verwendest. (Standard: 51516)"},
              {std::string(d.settingsTab.network.multicastGroupWarning()),
               "Möglicherweise wirst du von anderen Geräten nicht erkannt, weil du eine "
               "benutzerdefinierte Multicast-Adresse verwendest. (Standard: 224.0.0.167)"},
              {d.apkPickerPage.apps(3), "3 Apps"},
              {d.dialogs.cannotOpenFile.content("a.txt"),
               "Die Datei \"a.txt\" konnte nicht geöffnet werden. Wurde diese Datei verschoben, "
               "umbenannt oder gelöscht?"},
              {d.dialogs.fileNameInput.original("b.txt"), "Original: b.txt"},
              {d.progressPage.total.count(1, 9), "Dateien: 1 / 9"},
              {d.progressPage.total.size("3 MB", "-"), "Größe: 3 MB / -"},
              {d.progressPage.total.speed("1 MB"), "Geschwindigkeit: 1 MB/s"},
              {d.progressPage.total.title.sending("-"), "Gesamtfortschritt (-)"},
              // Shared texts, each written out.
              {std::string(d.networkInterfacesPage.preview()), "Vorschau"},
              {std::string(d.assetPicker.preview()), "Vorschau"},
              {std::string(d.assetPicker.sActionPreviewHint()), "Vorschau"},
              {std::string(d.assetPicker.select()), "Auswählen"},
              {std::string(d.assetPicker.sActionSelectHint()), "Auswählen"},
              {std::string(d.assetPicker.sTypeImageLabel()), "Bild"},
              {std::string(d.dialogs.profileEditor.imageTypeLabel()), "Bild"},
              {std::string(d.general.confirm()), "Bestätigen"},
              {std::string(d.assetPicker.confirm()), "Bestätigen"},
              {std::string(d.general.files()), "Dateien"},
              {std::string(d.web.files()), "Dateien"},
              {std::string(d.settingsTab.title()), "Einstellungen"},
              {std::string(d.general.settings()), "Einstellungen"},
              {std::string(d.settingsTab.general.languageOptions.system()), "System"},
              {std::string(d.settingsTab.general.brightnessOptions.system()), "System"},
              {std::string(d.web.enterPin()), "PIN eingeben"},
              {std::string(d.dialogs.pin.title()), "PIN eingeben"},
              // Close keys keep separate texts.
              {std::string(d.general.done()), "Fertig"},
              {std::string(d.general.finished()), "Abgeschlossen"},
              {std::string(d.general.close()), "Schließen"},
              {std::string(d.tray.closeWindows()), "Beenden"},
              {std::string(d.general.skipped()), "Übersprungen"},
              {std::string(d.web.rejected()), "Abgelehnt"},
              // Links read the German target.
              {std::string(d.tray.open()), "Öffnen"},
              {std::string(d.dialogs.errorDialog.title()), "Fehler"},
              {std::string(d.chatUi.typeMessage()), "Nachricht eingeben"},
              {std::string(d.web.waiting()), std::string(d.sendPage.waiting())},
              {std::string(d.receiveOptionsPage.destination()),
               std::string(d.settingsTab.receive.destination())},
          },
      .subtitles =
          {
              {0, "möchte dir 0 Dateien senden"},
              {1, "möchte dir eine Datei senden"},
              {2, "möchte dir 2 Dateien senden"},
          },
      .aliases =
          {
              {"Cute Mango", true},
              {"Süße Mango", false},
          },
  };
}

// European Spanish uses the common fallback set unchanged. Its tray.open has no entry of its own
// and yet must read "Abrir", which shows that a link kept from English is followed inside the
// Spanish table. Closing a view and quitting from the tray share one wording here, unlike in
// German or Italian, so that pair stands among the equal texts. Both the dark and light names and
// the network choices are quoted.
LocaleTexts esEsTexts(const Translations& e) {
  // The long texts are split over several literals, which the compiler joins without adding
  // anything. The blank between two pieces must therefore stand inside one of them, and moving a
  // line break must not move or drop it. For one file the subtitle says "un archivo" without a
  // digit; 0 and 2 keep theirs.
  return {
      .englishTexts =
          {
              {e.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {e.chatUi.searchChats(), "Search chats"},
              {e.settingsTab.other.versionLabel("1.4"), "Version: 1.4"},
          },
      .texts =
          {
              {std::string(e.appName()), "Zentrove"},
              {std::string(e.locale()), "Español"},
              {std::string(e.aboutPage.title()), "Sobre Zentrove"},
              {std::string(e.receiveOptionsPage.appDirectory()), "(carpeta Zentrove)"},
              {std::string(e.settingsTab.receive.downloads()), "(Descargas)"},
              {std::string(e.settingsTab.general.showInContextMenu()),
               "Mostrar Zentrove en el menú contextual"},
              {std::string(e.networkInterfacesPage.info()),
               "De forma predeterminada, Zentrove utiliza todas las interfaces de red disponibles. "
               "Aquí "
               "puede desactivar las redes no deseadas. Debe reiniciar el servidor para aplicar "
               "los "
               "cambios."},
              {std::string(e.settingsTab.network.portWarning()),
               "Es posible que no seas visible para otros dispositivos porque estás utilizando un "
               "puerto "
               "personalizado. (Puerto por defecto: 51516)"},
              {std::string(e.settingsTab.network.multicastGroupWarning()),
               "Es posible que no seas visible para otros dispositivos porque estás utilizando una "
               "dirección multicast personalizada. (Dirección multicast por defecto: 224.0.0.167)"},
              {std::string(e.dialogs.encryptionDisabledNotice.content()),
               "La comunicación ahora tiene lugar mediante un protocolo HTTP sin encriptar. Para "
               "usar "
               "HTTPS, vuelve a habilitar la encriptación."},
              {std::string(e.settingsTab.general.brightnessOptions.dark()), "Oscuro"},
              {std::string(e.settingsTab.general.brightnessOptions.light()), "Claro"},
              {std::string(e.settingsTab.general.brightnessOptions.system()), "Sistema"},
              {std::string(e.settingsTab.general.languageOptions.system()), "Sistema"},
              {std::string(e.settingsTab.network.networkOptions.all()), "Todo"},
              {std::string(e.settingsTab.network.networkOptions.filtered()), "Filtrado"},
              {e.apkPickerPage.apps(2), "2 Apps"},
              {e.dialogs.cannotOpenFile.content("c.doc"),
               "No se ha podido abrir \"c.doc\". ¿Es posible que el archivo se haya movido, "
               "renombrado o "
               "eliminado?"},
              {e.dialogs.fileNameInput.original("d.txt"), "Original: d.txt"},
              {e.progressPage.total.count(3, 10), "Archivos: 3 / 10"},
              {e.progressPage.total.size("4 MB", "-"), "Tamaño: 4 MB / -"},
              {e.progressPage.total.speed("5 MB"), "Velocidad: 5 MB/s"},
              {e.progressPage.total.title.sending("-"), "Progreso total (-)"},
              {std::string(e.chatUi.typeMessage()), "Escribe un mensaje"},
              {std::string(e.tray.open()), "Abrir"},
          },
      .sameTexts =
          {
              {e.general.close(), e.tray.closeWindows()},
              {e.general.confirm(), e.assetPicker.confirm()},
              {e.general.files(), e.web.files()},
              {e.settingsTab.title(), e.general.settings()},
              {e.web.enterPin(), e.dialogs.pin.title()},
              {e.dialogs.profileEditor.imageTypeLabel(), e.assetPicker.sTypeImageLabel()},
              {e.assetPicker.preview(), e.networkInterfacesPage.preview()},
              {e.dialogs.errorDialog.title(), e.general.error()},
              {e.web.waiting(), e.sendPage.waiting()},
              {e.receiveOptionsPage.destination(), e.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "quiere enviarte 0 archivos"},
              {1, "quiere enviarte un archivo"},
              {2, "quiere enviarte 2 archivos"},
          },
      .aliases =
          {
              {"Cute Mango", true},
              {"Mango Bonito", false},
          },
  };
}

// Persian texts depend on invisible characters. Where a text has a zero-width non-joiner, the
// expected string spells it out through ZWNJ, so replacing it by a blank or by nothing makes the
// comparison fail. The two network warnings also differ in the blank before the colon, and the
// product name has a vowel mark in appName that the about title does not have. Accept and confirm
// share a wording that is quoted for both.
LocaleTexts faTexts(const Translations& f) {
  // The alias puts the fruit first, so the reversed pair is refused. The count of 936 equals 36
  // different adjectives times 26 fruits, out of 38 x 26 = 988 pairs. A word containing a
  // non-joiner is matched byte for byte: fruit 21 written without it is another word, and the
  // alias made from it is not recognised even though it looks much the same.
  return {
      .englishTexts =
          {
              {f.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {f.settingsTab.other.versionInfo(), "Version information"},
              {f.chatUi.send(), "Send"},
              {f.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
          },
      .texts =
          {
              // The product name carries a kasra only here.
              {std::string(f.appName()), "تِسالین"},
              {std::string(f.locale()), "فارسی"},
              {std::string(f.aboutPage.title()), "درباره تسالین"},
              {std::string(f.receiveOptionsPage.appDirectory()), "(پوشه تسالین)"},
              {std::string(f.settingsTab.receive.downloads()), "(دانلودها)"},
              {std::string(f.settingsTab.general.showInContextMenu()),
               "نمایش تسالین در منوی زمینه"},
              {std::string(f.networkInterfacesPage.info()),
               "به طور پیش فرض، Zentrove از تمام رابط های شبکه موجود استفاده می کند. در اینجا می "
               "توانید "
               "شبکه های ناخواسته را حذف کنید. برای اعمال تغییرات باید سرور را ریستارت کنید."},
              {std::string(f.settingsTab.network.portWarning()),
               "ممکن است به دلیل استفاده از یک پورت سفارشی، دستگاه" ZWNJ
               "های دیگر شما را شناسایی نکنند (پیش" ZWNJ "فرض : 51516)"},
              {std::string(f.settingsTab.network.multicastGroupWarning()),
               "ممکن است به دلیل استفاده از چندپخشی سفارشی، دستگاه" ZWNJ
               "های دیگر شما را شناسایی نکنند (پیش" ZWNJ "فرض: 224.0.0.167)"},
              {f.apkPickerPage.apps(4), "4 برنامه"},
              {f.dialogs.cannotOpenFile.content("a.txt"),
               "نمی" ZWNJ
               "توان فایل \"a.txt\" را باز کرد. آیا این فایل منتقل، تغییر نام یا حذف شده است؟"},
              {f.dialogs.fileNameInput.original("b.txt"), "اصلی: b.txt"},
              {f.progressPage.total.count(3, 10), "فایل" ZWNJ "ها: 3 / 10"},
              {f.progressPage.total.size("1 MB", "-"), "حجم: 1 MB / -"},
              {f.progressPage.total.speed("2 MB"), "سرعت: 2 MB/s"},
              {f.progressPage.total.title.sending("-"), "مجموع پیشرفت (-)"},
              {std::string(f.general.accept()), "پذیرفتن"},
              {std::string(f.general.confirm()), "پذیرفتن"},
              {std::string(f.tray.open()), "باز کردن"},
          },
      .sameTexts =
          {
              {f.general.files(), f.web.files()},
              {f.settingsTab.title(), f.general.settings()},
              {f.settingsTab.general.languageOptions.system(),
               f.settingsTab.general.brightnessOptions.system()},
              {f.dialogs.profileEditor.imageTypeLabel(), f.assetPicker.sTypeImageLabel()},
              {f.web.enterPin(), f.dialogs.pin.title()},
              {f.assetPicker.sActionSelectHint(), f.assetPicker.select()},
              {f.assetPicker.sActionPreviewHint(), f.assetPicker.preview()},
              {f.dialogs.errorDialog.title(), f.general.error()},
              {f.web.waiting(), f.sendPage.waiting()},
              {f.receiveOptionsPage.destination(), f.settingsTab.receive.destination()},
              {f.chatUi.typeMessage(), f.dialogs.messageInput.title()},
          },
      .differentTexts =
          {
              {std::string(f.chatUi.typeMessage()), "Type message"},
          },
      .subtitles =
          {
              {0, "می" ZWNJ "خواهد برای شما 0 فایل ارسال کند"},
              {1, "می" ZWNJ "خواهد برای شما یک فایل ارسال کند"},
              {2, "می" ZWNJ "خواهد برای شما 2 فایل ارسال کند"},
          },
      .adjectives =
          {
              {0, "ستودنی"},
              {12, "شگفت" ZWNJ "انگیز"},
              {22, "دوست" ZWNJ "داشتنی"},
              {kLast, "خردمند"},
          },
      .fruits =
          {
              {0, "سیب"},
              {21, "سیب" ZWNJ "زمینی"},
              {24, "توت" ZWNJ "فرنگی"},
              {kLast, "گوجه"},
          },
      .distinctAliases = 936,
      .aliases =
          {
              {"سیب ستودنی", true},
              {"توت" ZWNJ "فرنگی خوش" ZWNJ "تیپ", true},
              {"ستودنی سیب", false},
              // Run together, the word is not the listed one.
              {"سیبزمینی زیبا", false},
              {"Cute Mango", false},
          },
  };
}

LocaleTexts frTexts(const Translations& f) {
  // Zero is the telling count. With the installed rule it takes the counted form, "0 fichiers".
  // Without a resolver, the table's own French rule treats 0 like 1, and the singular text has no
  // place for a number, so it reads "un fichier". Dropping the resolver at start-up would thus
  // announce one file where there is none.
  return {
      .englishTexts =
          {
              {f.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {f.chatUi.searchChats(), "Search chats"},
              {f.settingsTab.other.versionLabel("3.1"), "Version: 3.1"},
          },
      .texts =
          {
              {std::string(f.appName()), "Zentrove"},
              {std::string(f.locale()), "Français"},
              {std::string(f.aboutPage.title()), "À propos de Zentrove"},
              {std::string(f.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
              {std::string(f.settingsTab.receive.downloads()), "(Téléchargements)"},
              {std::string(f.settingsTab.general.launchAtStartup()),
               "Lancer Zentrove à la connexion de l'utilisateur"},
              {std::string(f.settingsTab.general.launchMinimized()),
               "Minimiser Zentrove lors du lancement"},
              {std::string(f.settingsTab.general.showInContextMenu()),
               "Afficher Zentrove dans le menu contextuel"},
              {std::string(f.dialogs.noPermission.title()), "Zentrove n'a pas la permission"},
              {std::string(f.networkInterfacesPage.info()),
               "Par défaut, Zentrove utilise toutes les interfaces réseau disponibles. Vous pouvez "
               "exclure "
               "les réseaux indésirables ici. Vous aurez besoin de redémarrer le serveur pour "
               "appliquer "
               "les "
               "changements."},
              // An ordinary space before this colon, a no-break space before the next one.
              {std::string(f.settingsTab.network.portWarning()),
               "Il se peut que vous ne soyez pas détecté par d'autres appareils car vous utilisez "
               "un port "
               "personnalisé. (par défaut : 51516)"},
              {std::string(f.settingsTab.network.multicastGroupWarning()),
               "Il est possible que vous ne soyez pas détecté par d'autres appareils car vous "
               "utilisez une "
               "adresse multicast différente de celle par défaut. (par défaut\u00a0: 224.0.0.167)"},
              {std::string(f.dialogs.encryptionDisabledNotice.content()),
               "La communication s'effectue désormais via le protocole non chiffré HTTP. Pour "
               "utiliser "
               "HTTPS, réactivez le chiffrement."},
              {std::string(f.settingsTab.general.brightnessOptions.dark()), "Sombre"},
              {std::string(f.settingsTab.general.brightnessOptions.light()), "Clair"},
              {std::string(f.settingsTab.general.brightnessOptions.system()), "Système"},
              {std::string(f.settingsTab.general.languageOptions.system()), "Système"},
              {std::string(f.settingsTab.network.networkOptions.all()), "Tout"},
              {std::string(f.settingsTab.network.networkOptions.filtered()), "Filtré"},
              {f.apkPickerPage.apps(5), "5 Applications"},
              {f.dialogs.cannotOpenFile.content("x.pdf"),
               "Ne peut pas ouvrir \"x.pdf\". Ce fichier a-t-il été déplacé, renommé ou supprimé "
               "?"},
              {f.dialogs.fileNameInput.original("y.txt"), "Original\u00a0: y.txt"},
              {f.progressPage.total.count(3, 10), "Fichiers\u00a0: 3 / 10"},
              {f.progressPage.total.size("2 Mo", "-"), "Taille\u00a0: 2 Mo / -"},
              {f.progressPage.total.speed("1 Mo"), "Vitesse\u00a0: 1 Mo/s"},
              {f.progressPage.total.title.sending("-"), "Progression totale (-)"},
              // Links read the French target.
              {std::string(f.chatUi.typeMessage()), "Tapez un message"},
              {std::string(f.tray.open()), "Ouvrir"},
          },
      .sameTexts =
          {
              {f.general.close(), f.tray.closeWindows()},
              {f.general.finished(), f.general.done()},
              {f.general.files(), f.web.files()},
              {f.settingsTab.title(), f.general.settings()},
              {f.web.enterPin(), f.dialogs.pin.title()},
              {f.dialogs.profileEditor.imageTypeLabel(), f.assetPicker.sTypeImageLabel()},
              {f.assetPicker.preview(), f.networkInterfacesPage.preview()},
              {f.assetPicker.sTypeOtherLabel(), f.settingsTab.other.title()},
              {f.dialogs.errorDialog.title(), f.general.error()},
              {f.web.waiting(), f.sendPage.waiting()},
              {f.receiveOptionsPage.destination(), f.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "veut vous envoyer 0 fichiers"},
              {1, "veut vous envoyer un fichier"},
              {2, "veut vous envoyer 2 fichiers"},
          },
      .bareSubtitles =
          {
              {0, "veut vous envoyer un fichier"},
          },
      .aliases =
          {
              {"Cute Mango", true},
              {"Mangue Mignonne", false},
          },
  };
}

// Hindi names itself in Latin letters, "Hindi", so this text must not be replaced by the native
// spelling without changing the table. Its progress lines are set more tightly than in other
// languages: 3 and 10 give "3/10" without blanks around the slash. The speed text ends in a
// translated unit of time. The alias lists are its own, and the pattern joins adjective and fruit
// with one blank.
LocaleTexts hiTexts(const Translations& h) {
  // Adjectives 0 and 7 are the same word, so there are at most 37 different ones and 37 x 26 = 962
  // aliases. Adjective 17 and fruit 11 each consist of two words; together they make an alias of
  // four words that must be recognised as one adjective and one fruit. The swapped pair proves
  // that the order counts.
  return {
      .englishTexts =
          {
              {h.chatUi.send(), "Send"},
              {h.chatUi.onlineDevicesCount(1), "Online devices: 1"},
              {h.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
          },
      .texts =
          {
              {std::string(h.appName()), "Zentrove"},
              {std::string(h.locale()), "Hindi"},
              {std::string(h.aboutPage.title()), "Zentrove के बारे में"},
              {std::string(h.receiveOptionsPage.appDirectory()), "(Zentrove फ़ोल्डर)"},
              {std::string(h.settingsTab.receive.downloads()), "(डाउनलोड्स)"},
              {std::string(h.settingsTab.general.showInContextMenu()),
               "कॉन्टेक्स्ट मेनू में Zentrove दिखाएं"},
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
          },
      .sameTexts =
          {
              {h.web.enterPin(), h.dialogs.pin.title()},
              {h.assetPicker.sActionSelectHint(), h.assetPicker.select()},
              {h.assetPicker.preview(), h.networkInterfacesPage.preview()},
              {h.assetPicker.sActionPreviewHint(), h.networkInterfacesPage.preview()},
              {h.settingsTab.general.languageOptions.system(),
               h.settingsTab.general.brightnessOptions.system()},
              {h.settingsTab.title(), h.general.settings()},
              {h.dialogs.errorDialog.title(), h.general.error()},
              {h.tray.open(), h.general.open()},
              {h.web.waiting(), h.sendPage.waiting()},
              {h.receiveOptionsPage.destination(), h.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "आपको 0 फाइलें भेजना चाहता है"},
              {1, "आपको एक फाइल भेजना चाहता है"},
              {2, "आपको 2 फाइलें भेजना चाहता है"},
          },
      .adjectives =
          {
              {0, "प्यारा"},
              {7, "प्यारा"},
              {17, "गजब का"},
              {kLast, "बुद्धिमान"},
          },
      .fruits =
          {
              {11, "सलाद पत्ता"},
              {kLast, "टमाटर"},
          },
      .aliases =
          {
              {"प्यारा आम", true},
              {"गजब का सलाद पत्ता", true},
              {"आम प्यारा", false},
              {"Cute Mango", false},
          },
  };
}

// Indonesian uses the common fallback set and keeps the English alias lists. It is the one locale
// whose two confirm texts are required to differ, so the general button and the asset picker must
// not be linked together as most other languages do it. The page title for receive options and the
// title of the send selection happen to read alike, "Pilihan", and are quoted separately, as are
// finished and done.
LocaleTexts idTexts(const Translations& i) {
  // Indonesian nouns do not change with the number, so the forms differ in what stands before the
  // noun: "0 berkas" and "2 berkas" against "sebuah berkas". An equal ending is thus no sign that
  // the wrong form was taken. The language name is given in Latin letters as "Indonesian", and
  // "Mangga Lucu" is refused since neither word is in the English lists.
  return {
      .englishTexts =
          {
              {i.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {i.chatUi.searchChats(), "Search chats"},
              {i.settingsTab.other.versionLabel("2.1"), "Version: 2.1"},
          },
      .texts =
          {
              {std::string(i.appName()), "Zentrove"},
              {std::string(i.locale()), "Indonesian"},
              {std::string(i.aboutPage.title()), "Tentang Zentrove"},
              {std::string(i.receiveOptionsPage.appDirectory()), "(folder Zentrove)"},
              {std::string(i.settingsTab.receive.downloads()), "(Unduhan)"},
              {std::string(i.settingsTab.general.showInContextMenu()),
               "Tampilkan Zentrove di menu konteks"},
              {std::string(i.networkInterfacesPage.info()),
               "Secara default, Zentrove menggunakan semua antarmuka jaringan yang tersedia. Anda "
               "dapat "
               "mengecualikan jaringan yang tidak diinginkan di sini. Anda perlu memulai ulang "
               "server "
               "untuk "
               "menerapkan perubahan."},
              {std::string(i.settingsTab.network.portWarning()),
               "Anda mungkin tidak terdeteksi oleh perangkat lain karena menggunakan porta kustom. "
               "(bawaan: 51516)"},
              {std::string(i.settingsTab.network.multicastGroupWarning()),
               "Anda mungkin tidak terdeteksi oleh perangkat lain karena menggunakan alamat "
               "multicast "
               "khusus. (bawaan: 224.0.0.167)"},
              {std::string(i.settingsTab.general.brightnessOptions.dark()), "Gelap"},
              {std::string(i.settingsTab.general.brightnessOptions.light()), "Terang"},
              {std::string(i.settingsTab.general.brightnessOptions.system()), "Sistem"},
              {std::string(i.settingsTab.general.languageOptions.system()), "Sistem"},
              {std::string(i.settingsTab.network.networkOptions.all()), "Semua"},
              {std::string(i.settingsTab.network.networkOptions.filtered()), "Tersaring"},
              {i.apkPickerPage.apps(3), "3 Aplikasi"},
              {i.dialogs.cannotOpenFile.content("x.txt"),
               "Tidak dapat membuka \"x.txt\". Apakah berkas ini telah dipindahkan, berganti nama, "
               "atau "
               "dihapus?"},
              {i.dialogs.fileNameInput.original("y.txt"), "Asli: y.txt"},
              {i.progressPage.total.count(3, 10), "Berkas: 3 / 10"},
              {i.progressPage.total.size("1 MB", "-"), "Ukuran: 1 MB / -"},
              {i.progressPage.total.speed("2 MB"), "Kecepatan: 2 MB/s"},
              {i.progressPage.total.title.sending("-"), "Total proses (-)"},
              {std::string(i.chatUi.typeMessage()), "Ketik pesan"},
              {std::string(i.receiveOptionsPage.title()), "Pilihan"},
              {std::string(i.sendTab.selection.title()), "Pilihan"},
              {std::string(i.general.finished()), "Selesai"},
              {std::string(i.general.done()), "Selesai"},
          },
      .sameTexts =
          {
              {i.general.files(), i.web.files()},
              {i.sendTab.picker.file(), i.web.files()},
              {i.settingsTab.title(), i.general.settings()},
              {i.web.enterPin(), i.dialogs.pin.title()},
              {i.dialogs.profileEditor.imageTypeLabel(), i.assetPicker.sTypeImageLabel()},
              {i.assetPicker.sActionSelectHint(), i.assetPicker.select()},
              {i.assetPicker.preview(), i.networkInterfacesPage.preview()},
              {i.assetPicker.sActionPreviewHint(), i.networkInterfacesPage.preview()},
              {i.dialogs.errorDialog.title(), i.general.error()},
              {i.tray.open(), i.general.open()},
              {i.web.waiting(), i.sendPage.waiting()},
              {i.receiveOptionsPage.destination(), i.settingsTab.receive.destination()},
          },
      .differentTexts =
          {
              {i.general.confirm(), i.assetPicker.confirm()},
          },
      .subtitles =
          {
              {0, "ingin mengirimi Anda 0 berkas"},
              {1, "ingin mengirimi Anda sebuah berkas"},
              {2, "ingin mengirimi Anda 2 berkas"},
          },
      .aliases =
          {
              {"Cute Mango", true},
              {"Mangga Lucu", false},
          },
  };
}

// The Italian wordings here are also quoted in it_texts_test.cpp, so a changed text has to be
// changed in both places. Letter case is part of the check: the asset picker's preview reads
// "Anteprima", while its action hint reads "anteprima", and linking the two would fail. Done,
// finished, close and quit have four different texts. Waiting and destination are compared with
// their target keys, so their wording can change without touching this list.
LocaleTexts itTexts(const Translations& i) {
  // "File" serves for singular and plural, so the subtitle's forms differ by "un" against a digit.
  // The counted chat text stays English with its number filled in, which shows that the fallback
  // handles parameters too. The alias "Mango Carino" is refused because Italian keeps the English
  // lists, where the adjective comes first.
  return {
      .englishTexts =
          {
              {i.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {i.settingsTab.other.versionInfo(), "Version information"},
              {i.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
              {i.chatUi.refresh(), "Refresh"},
              {i.chatUi.onlineDevicesCount(3), "Online devices: 3"},
          },
      .texts =
          {
              {std::string(i.appName()), "Zentrove"},
              {std::string(i.locale()), "Italiano"},
              {std::string(i.aboutPage.title()), "Informazioni su Zentrove"},
              {std::string(i.receiveOptionsPage.appDirectory()), "(cartella Zentrove)"},
              {std::string(i.settingsTab.receive.downloads()), "(Download)"},
              {std::string(i.settingsTab.general.showInContextMenu()),
               "Mostra Zentrove nel menù contestuale"},
              {std::string(i.networkInterfacesPage.info()),
               "Per impostazione predefinita, Zentrove utilizza tutte le interfacce di rete "
               "disponibili. "
               "È possibile escludere le reti indesiderate. È necessario riavviare il server per "
               "applicare "
               "le modifiche."},
              {std::string(i.settingsTab.network.portWarning()),
               "Potresti non essere rilevato da altri dispositivi perché stai utilizzando una "
               "porta "
               "personalizzata. (predefinita: 51516)"},
              {std::string(i.settingsTab.network.multicastGroupWarning()),
               "Potresti non essere rilevato dagli altri dispositivi perché stai utilizzando un "
               "indirizzo "
               "multicast personalizzato. (predefinito: 224.0.0.167)"},
              {i.apkPickerPage.apps(6), "6 App"},
              {i.dialogs.cannotOpenFile.content("f.txt"),
               "Impossibile aprire \"f.txt\". Hai spostato, rinominato o eliminato il file?"},
              {i.dialogs.fileNameInput.original("g.txt"), "Originale: g.txt"},
              {i.progressPage.total.count(3, 10), "File: 3 / 10"},
              {i.progressPage.total.size("1 MB", "-"), "Dimensione: 1 MB / -"},
              {i.progressPage.total.speed("2 MB"), "Velocità: 2 MB/s"},
              {i.progressPage.total.title.sending("-"), "Progresso complessivo (-)"},
              {std::string(i.networkInterfacesPage.preview()), "Anteprima"},
              {std::string(i.assetPicker.preview()), "Anteprima"},
              {std::string(i.assetPicker.sActionPreviewHint()), "anteprima"},
              {std::string(i.dialogs.profileEditor.imageTypeLabel()), "Immagine"},
              {std::string(i.assetPicker.sTypeImageLabel()), "Immagine"},
              {std::string(i.general.confirm()), "Conferma"},
              {std::string(i.assetPicker.confirm()), "Conferma"},
              {std::string(i.general.files()), "File"},
              {std::string(i.sendTab.picker.file()), "File"},
              {std::string(i.web.files()), "File"},
              {std::string(i.settingsTab.title()), "Impostazioni"},
              {std::string(i.general.settings()), "Impostazioni"},
              {std::string(i.settingsTab.general.languageOptions.system()), "Sistema"},
              {std::string(i.settingsTab.general.brightnessOptions.system()), "Sistema"},
              {std::string(i.web.enterPin()), "Inserisci il PIN"},
              {std::string(i.dialogs.pin.title()), "Inserisci il PIN"},
              {std::string(i.general.done()), "Fatto"},
              {std::string(i.general.finished()), "Completato"},
              {std::string(i.general.close()), "Chiudi"},
              {std::string(i.tray.closeWindows()), "Uscita"},
              {std::string(i.general.skipped()), "Saltato"},
              {std::string(i.web.rejected()), "Rifiutato"},
              {std::string(i.tray.open()), "Apri"},
              {std::string(i.dialogs.errorDialog.title()), "Errore"},
              {std::string(i.chatUi.typeMessage()), "Scrivi un messaggio"},
              {std::string(i.web.waiting()), std::string(i.sendPage.waiting())},
              {std::string(i.receiveOptionsPage.destination()),
               std::string(i.settingsTab.receive.destination())},
          },
      .subtitles =
          {
              {0, "vuole inviarti 0 file"},
              {1, "vuole inviarti un file"},
              {2, "vuole inviarti 2 file"},
          },
      .aliases =
          {
              {"Cute Mango", true},
              {"Mango Carino", false},
          },
  };
}

// Japanese leaves the network interface page and three network rows to English on top of the
// common set, so the page title is expected in English. The same texts are quoted in
// ja_texts_test.cpp and must be kept in step. The warnings are split into pieces at places that
// are not word ends; since Japanese uses no blanks there, the pieces must join without any. The
// last one starts with a half-width parenthesis.
LocaleTexts jaTexts(const Translations& j) {
  // With the installed rule, 1 gives a sentence without a number. A table without a resolver has
  // no singular for Japanese and prints "1 件", using the same form as 0 and 2. Requiring tray.open
  // to differ from "Open" guards the pair with general.open, which would agree in English as well.
  // The single alias case confirms that the English lists apply.
  return {
      .englishTexts =
          {
              {j.chatUi.send(), "Send"},
              {j.networkInterfacesPage.title(), "Network Interfaces"},
              {j.chatUi.onlineDevicesCount(2), "Online devices: 2"},
              {j.aliasGenerator.combination("Cute", "Mango"), "Cute Mango"},
          },
      .texts =
          {
              {std::string(j.appName()), "Zentrove"},
              {std::string(j.locale()), "日本語"},
              {std::string(j.aboutPage.title()), "Zentroveについて"},
              {std::string(j.receiveOptionsPage.appDirectory()), "(Zentrove フォルダー)"},
              {std::string(j.settingsTab.general.showInContextMenu()),
               "コンテキストメニューにZentroveを表示"},
              {std::string(j.settingsTab.receive.downloads()), "(ダウンロード)"},
              {std::string(j.dialogs.encryptionDisabledNotice.content()),
               "これより、通信は暗号化されていないHTTPプロトコルで行われます。HTTPSを使用するには、"
               "暗号化を"
               "再度有効にしてください。"},
              {std::string(j.chatUi.webRtc()), "WebRTC"},
              {std::string(j.receivePage.subTitleLink()), "がリンクを送信しました:"},
              {std::string(j.receivePage.subTitleMessage()), "がメッセージを送信しました:"},
              {std::string(j.settingsTab.network.portWarning()),
               "ポートが変更されているため、このデバイスが他のデバイスから検出されなくなる場合があ"
               "ります。"
               "(デフォルト: 51516)"},
              {std::string(j.settingsTab.network.multicastGroupWarning()),
               "マルチキャストアドレスが変更されているため、他のデバイスから検出されなくなる場合が"
               "あります"
               "。"
               "(デフォルト: 224.0.0.167)"},
              {j.apkPickerPage.apps(4), "4 個"},
              {j.progressPage.total.count(3, 10), "ファイル: 3 / 10"},
              {j.progressPage.total.size("1 MB", "-"), "サイズ: 1 MB / -"},
              {j.progressPage.total.speed("2 MB"), "速度: 2 MB/s"},
              {j.progressPage.total.title.sending("-"), "総進捗 (-)"},
              {j.dialogs.cannotOpenFile.content("a.txt"),
               "\"a.txt\"を開けませんでした。ファイルが移動、改名、削除された可能性があります。"},
              {j.dialogs.fileNameInput.original("b.txt"), "元の名前: b.txt"},
              {std::string(j.chatUi.typeMessage()), "メッセージを入力"},
              {std::string(j.web.enterPin()), "PINコードを入力"},
              {std::string(j.dialogs.pin.title()), "PINコードを入力"},
          },
      .sameTexts =
          {
              {j.settingsTab.title(), j.general.settings()},
              {j.general.files(), j.web.files()},
              {j.sendTab.picker.file(), j.web.files()},
              {j.sendTab.selection.title(), j.assetPicker.select()},
              {j.assetPicker.sActionSelectHint(), j.assetPicker.select()},
              {j.settingsTab.general.languageOptions.system(),
               j.settingsTab.general.brightnessOptions.system()},
              {j.general.confirm(), j.assetPicker.confirm()},
              {j.assetPicker.sActionPreviewHint(), j.assetPicker.preview()},
              {j.dialogs.profileEditor.imageTypeLabel(), j.assetPicker.sTypeImageLabel()},
              {j.dialogs.errorDialog.title(), j.general.error()},
              {j.receiveOptionsPage.destination(), j.settingsTab.receive.destination()},
              {j.tray.open(), j.general.open()},
              {j.web.waiting(), j.sendPage.waiting()},
          },
      .differentTexts =
          {
              {j.tray.open(), "Open"},
          },
      .subtitles =
          {
              {0, "が 0 件のファイルを送信しようとしています。"},
              {1, "がファイルを送信しようとしています。"},
              {2, "が 2 件のファイルを送信しようとしています。"},
          },
      .bareSubtitles =
          {
              {1, "が 1 件のファイルを送信しようとしています。"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Korean uses the common fallback set. Its texts are also quoted in ko_texts_test.cpp, so both
// lists change together. Blanks around counters differ between texts and are compared: the app
// count reads "3 개의 앱", while the subtitle joins the number to the counter. The title of the
// receive options equals the general settings title here, whereas Indonesian gives that page the
// wording of the send selection instead.
LocaleTexts koTexts(const Translations& k) {
  // For 1 the subtitle drops the number and the counter together, so the sentence is shorter and
  // not just changed in one word. The file name is placed inside quotation marks at the start of
  // its sentence, which shows that the table's pattern and not the caller decides where the
  // argument goes. Aliases are checked against the English lists.
  return {
      .englishTexts =
          {
              {k.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {k.chatUi.searchChats(), "Search chats"},
              {k.settingsTab.other.versionLabel("2.2"), "Version: 2.2"},
          },
      .texts =
          {
              {std::string(k.appName()), "Zentrove"},
              {std::string(k.locale()), "한국어"},
              {std::string(k.aboutPage.title()), "Zentrove 정보"},
              {std::string(k.receiveOptionsPage.appDirectory()), "(Zentrove 폴더)"},
              {std::string(k.settingsTab.receive.downloads()), "(다운로드 폴더)"},
              {std::string(k.settingsTab.general.showInContextMenu()),
               "컨텍스트 메뉴에 Zentrove 표시"},
              {std::string(k.networkInterfacesPage.info()),
               "기본적으로 Zentrove는 활용할 수 있는 모든 네트워크 인터페이스를 사용하도록 되어 "
               "있습니다. "
               "원하지 않는 네트워크가 있다면 이 곳에서 비활성화할 수 있습니다. 변경사항을 "
               "적용하려면 "
               "서버를 다시 시작해야 합니다."},
              {std::string(k.settingsTab.network.portWarning()),
               "사용자 지정 포트를 사용하면 다른 장치에서 기기가 감지되지 않을 수 있습니다. "
               "(기본값: "
               "51516)"},
              {std::string(k.settingsTab.network.multicastGroupWarning()),
               "사용자 지정 멀티캐스트 주소를 사용하면 다른 장치에서 기기가 감지되지 않을 수 "
               "있습니다. "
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
          },
      .sameTexts =
          {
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
          },
      .subtitles =
          {
              {0, "에서 0개의 파일을 보내려고 합니다"},
              {1, "에서 파일을 보내려고 합니다"},
              {2, "에서 2개의 파일을 보내려고 합니다"},
          },
      .aliases =
          {
              {"Cute Mango", true},
              {"귀여운 망고", false},
          },
  };
}

// Malay leaves more to English than most: the whole chat, the short messages, the profile editor,
// the network interface page and some PIN and network rows. Even so, chatUi.typeMessage reads
// Malay, since the English link behind it points to a dialog text that Malay does write. The
// receive tab's title equals the general accept text, and the receive options share their title
// with the send selection.
LocaleTexts msTexts(const Translations& m) {
  // The adjective list has 35 entries instead of 38, and "Hebat" stands in it at 11 and 17,
  // leaving at most 34 different words. The pattern puts the fruit first and a linking word
  // between, so ("Comel", "Mangga") gives "Mangga yang Comel". Words with blanks, such as "Lobak
  // merah" and "Baik hati", must still be recognised on either side of that link.
  return {
      .englishTexts =
          {
              {m.web.invalidPin(), "Invalid PIN"},
              {m.chatUi.send(), "Send"},
              {m.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
          },
      .texts =
          {
              {std::string(m.appName()), "Zentrove"},
              {std::string(m.locale()), "Bahasa Melayu"},
              {std::string(m.aboutPage.title()), "Mengenai Zentrove"},
              {std::string(m.receiveOptionsPage.appDirectory()), "(folder Zentrove)"},
              {std::string(m.settingsTab.receive.downloads()), "(Muat turun)"},
              {std::string(m.settingsTab.general.showInContextMenu()),
               "Tunjukkan Zentrove dalam menu konteks"},
              {std::string(m.settingsTab.network.portWarning()),
               "Anda mungkin tidak dapat dikesan oleh peranti lain kerana anda menggunakan port "
               "tersuai. "
               "(lalai: 51516)"},
              {std::string(m.settingsTab.network.multicastGroupWarning()),
               "Anda mungkin tidak dapat dikesan oleh peranti lain kerana anda menggunakan alamat "
               "multicast tersuai. (lalai: 224.0.0.167)"},
              {m.apkPickerPage.apps(6), "6 Aplikasi"},
              {m.dialogs.cannotOpenFile.content("f.txt"),
               "Tidak dapat membuka \"f.txt\". Adakah fail ini telah dipindahkan, dinamakan semula "
               "atau "
               "dipadamkan?"},
              {m.dialogs.fileNameInput.original("g.txt"), "Asal: g.txt"},
              {m.progressPage.total.count(3, 10), "Fail: 3 / 10"},
              {m.progressPage.total.size("1 MB", "-"), "Saiz: 1 MB / -"},
              {m.progressPage.total.speed("2 MB"), "Kelajuan: 2 MB/s"},
              {m.progressPage.total.title.sending("-"), "Kemajuan keseluruhan (-)"},
              {m.aliasGenerator.combination("Comel", "Mangga"), "Mangga yang Comel"},
              {std::string(m.chatUi.typeMessage()), "Taip mesej"},
          },
      .sameTexts =
          {
              {m.general.files(), m.web.files()},
              {m.sendTab.picker.file(), m.web.files()},
              {m.general.confirm(), m.assetPicker.confirm()},
              {m.general.finished(), m.general.done()},
              {m.general.accept(), m.settingsTab.receive.title()},
              {m.settingsTab.title(), m.general.settings()},
              {m.receiveOptionsPage.title(), m.sendTab.selection.title()},
              {m.settingsTab.general.languageOptions.system(),
               m.settingsTab.general.brightnessOptions.system()},
              {m.dialogs.errorDialog.title(), m.general.error()},
              {m.tray.open(), m.general.open()},
              {m.web.waiting(), m.sendPage.waiting()},
              {m.receiveOptionsPage.destination(), m.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "ingin menghantar 0 fail kepada anda"},
              {1, "ingin menghantar fail kepada anda"},
              {2, "ingin menghantar 2 fail kepada anda"},
          },
      .adjectiveCount = 35,
      .adjectives =
          {
              {0, "Comel"},
              {11, "Hebat"},
              {17, "Hebat"},
              {20, "Baik hati"},
              {kLast, "Bijaksana"},
          },
      .fruits =
          {
              {6, "Lobak merah"},
              {kLast, "Tomato"},
          },
      .aliases =
          {
              {"Mangga yang Comel", true},
              {"Lobak merah yang Baik hati", true},
              {"Comel yang Mangga", false},
              {"Cute Mango", false},
          },
  };
}

// Dutch has neither chat texts nor short messages, so "Network error" is expected from English.
// Its preview texts follow no simple sharing: the asset picker uses the wording of
// general.example, the network page has a word of its own, and the action hint repeats the first
// in lower case. Each is quoted by itself for that reason. Close and quit agree, while done and
// finished do not.
LocaleTexts nlTexts(const Translations& d) {
  // The bare table gives the same forms for 0 and 1 as the installed rule does, so for these
  // counts Dutch does not depend on the resolver. That makes it a useful contrast to French, where
  // 0 changes. The alias "Schattige Mango" shares its fruit with the English list, but one known
  // word out of two is not enough.
  return {
      .englishTexts =
          {
              {d.general.shortMessages.networkFailed(), "Network error"},
              {d.chatUi.send(), "Send"},
              {d.settingsTab.other.versionLabel("1.1"), "Version: 1.1"},
          },
      .texts =
          {
              {std::string(d.appName()), "Zentrove"},
              {std::string(d.locale()), "Nederlands"},
              {std::string(d.aboutPage.title()), "Over Zentrove"},
              {std::string(d.receiveOptionsPage.appDirectory()), "(Zentrove-map)"},
              {std::string(d.settingsTab.receive.downloads()), "(Downloads)"},
              {std::string(d.settingsTab.general.showInContextMenu()),
               "Zentrove weergeven in contextmenu"},
              {std::string(d.networkInterfacesPage.info()),
               "Standaard gebruikt Zentrove alle beschikbare netwerkinterfaces. U kunt hier "
               "ongewenste "
               "netwerken uitsluiten. U moet de server opnieuw opstarten om de wijzigingen toe te "
               "passen."},
              {std::string(d.settingsTab.network.portWarning()),
               "Je apparaat kan mogelijk niet worden gevonden omdat je een aangepaste poort "
               "gebruikt. "
               "(Standaard: 51516)"},
              {std::string(d.settingsTab.network.multicastGroupWarning()),
               "Je apparaat kan mogelijk niet worden gevonden omdat je een aangepast "
               "multicast-adres "
               "gebruikt. (Standaard: 224.0.0.167)"},
              {d.apkPickerPage.apps(8), "8 apps"},
              {d.dialogs.cannotOpenFile.content("h.txt"),
               "Het bestand \"h.txt\" kan niet worden geopend. Is het mogelijk verplaatst, "
               "hernoemd of "
               "verwijderd?"},
              {d.dialogs.fileNameInput.original("i.txt"), "Origineel: i.txt"},
              {d.progressPage.total.count(3, 10), "Bestanden: 3 / 10"},
              {d.progressPage.total.size("1 MB", "-"), "Grootte: 1 MB / -"},
              {d.progressPage.total.speed("2 MB"), "Snelheid: 2 MB/s"},
              {d.progressPage.total.title.sending("-"), "Totale voortgang (-)"},
              {std::string(d.assetPicker.preview()), "Voorbeeld"},
              {std::string(d.general.example()), "Voorbeeld"},
              {std::string(d.networkInterfacesPage.preview()), "Voorvertoning"},
              {std::string(d.assetPicker.sActionPreviewHint()), "voorbeeld"},
              {std::string(d.general.close()), "Sluiten"},
              {std::string(d.tray.closeWindows()), "Sluiten"},
              {std::string(d.general.confirm()), "Bevestigen"},
              {std::string(d.assetPicker.confirm()), "Bevestigen"},
              {std::string(d.general.files()), "Bestanden"},
              {std::string(d.web.files()), "Bestanden"},
              {std::string(d.settingsTab.title()), "Instellingen"},
              {std::string(d.general.settings()), "Instellingen"},
              {std::string(d.settingsTab.general.languageOptions.system()), "Systeem"},
              {std::string(d.settingsTab.general.brightnessOptions.system()), "Systeem"},
              {std::string(d.web.enterPin()), "Vul de code in"},
              {std::string(d.dialogs.pin.title()), "Vul de code in"},
              {std::string(d.general.done()), "Gereed"},
              {std::string(d.general.finished()), "Voltooid"},
              {std::string(d.general.skipped()), "Overgeslagen"},
              {std::string(d.web.rejected()), "Geweigerd"},
              {std::string(d.tray.open()), "Openen"},
              {std::string(d.dialogs.errorDialog.title()), "Fout"},
              {std::string(d.chatUi.typeMessage()), "Typ een bericht"},
              {std::string(d.web.waiting()), std::string(d.sendPage.waiting())},
              {std::string(d.receiveOptionsPage.destination()),
               std::string(d.settingsTab.receive.destination())},
          },
      .subtitles =
          {
              {0, "wil 0 bestanden naar je verzenden"},
              {1, "wil een bestand naar je verzenden"},
              {2, "wil 2 bestanden naar je verzenden"},
          },
      .bareSubtitles =
          {
              {0, "wil 0 bestanden naar je verzenden"},
              {1, "wil een bestand naar je verzenden"},
          },
      .aliases =
          {
              {"Cute Mango", true},
              {"Schattige Mango", false},
          },
  };
}

// Polish writes a no-break space after one-letter words, as in the about title and the context
// menu text, so that a line cannot end on them. An ordinary blank in its place would look the same
// and fail here. File names stand between Polish quotation marks, low at the start and high at the
// end. The preview hint is the lower-case form of the preview text, quoted separately.
LocaleTexts plTexts(const Translations& p) {
  // Polish grammar puts counts such as 2, 5, 12 and 22 into more than one plural class. The
  // subtitle has one counted wording for them, so the installed rule may sort them as it likes and
  // the text must still come out as "plików" with its number. The bare table is asked for 2 to
  // show the same wording without a resolver. 1 alone has the short form.
  return {
      .englishTexts =
          {
              {p.general.shortMessages.networkFailed(), "Network error"},
              {p.chatUi.send(), "Send"},
              {p.settingsTab.other.versionLabel("1.3"), "Version: 1.3"},
          },
      .texts =
          {
              {std::string(p.appName()), "Zentrove"},
              {std::string(p.locale()), "Polski"},
              {std::string(p.aboutPage.title()), "O\u00a0Zentrove"},
              {std::string(p.receiveOptionsPage.appDirectory()), "(Folder Zentrove)"},
              {std::string(p.settingsTab.receive.downloads()), "(Pobrane)"},
              {std::string(p.settingsTab.general.showInContextMenu()),
               "Pokaż Zentrove w\u00a0menu kontekstowym"},
              {std::string(p.networkInterfacesPage.info()),
               "Domyślnie Zentrove używa wszystkich dostępnych interfejsów sieciowych. Możesz "
               "tutaj "
               "wykluczyć niechciane sieci. Musisz ponownie uruchomić serwer, aby zastosować "
               "zmiany."},
              {std::string(p.settingsTab.network.portWarning()),
               "Inne urządzenia mogą nie wykryć Twojego urządzenia, ponieważ używasz "
               "niestandardowego "
               "portu. (domyślnie: 51516)"},
              {std::string(p.settingsTab.network.multicastGroupWarning()),
               "Inne urządzenia mogą nie wykryć Twojego urządzenia, ponieważ używasz "
               "niestandardowego "
               "adresu multicast. (domyślnie: 224.0.0.167)"},
              {p.apkPickerPage.apps(5), "5 aplikacje"},
              {p.dialogs.cannotOpenFile.content("r.txt"),
               "Nie można otworzyć „r.txt”. Czy ten plik został przeniesiony, zmieniono mu nazwę "
               "lub "
               "usunięto?"},
              {p.dialogs.fileNameInput.original("s.txt"), "Oryginalny: s.txt"},
              {p.progressPage.total.count(3, 10), "Pliki: 3 / 10"},
              {p.progressPage.total.size("1 MB", "-"), "Wielkość: 1 MB / -"},
              {p.progressPage.total.speed("2 MB"), "Prędkość: 2 MB/s"},
              {p.progressPage.total.title.sending("-"), "Całkowity postęp (-)"},
              {std::string(p.general.close()), "Zamknij"},
              {std::string(p.tray.closeWindows()), "Zamknij"},
              {std::string(p.general.confirm()), "Potwierdź"},
              {std::string(p.assetPicker.confirm()), "Potwierdź"},
              {std::string(p.general.files()), "Pliki"},
              {std::string(p.web.files()), "Pliki"},
              {std::string(p.settingsTab.title()), "Ustawienia"},
              {std::string(p.general.settings()), "Ustawienia"},
              {std::string(p.settingsTab.general.languageOptions.system()), "Systemowy"},
              {std::string(p.settingsTab.general.brightnessOptions.system()), "Systemowy"},
              {std::string(p.web.enterPin()), "Wpisz kod PIN"},
              {std::string(p.dialogs.pin.title()), "Wpisz kod PIN"},
              {std::string(p.assetPicker.preview()), "Podgląd"},
              {std::string(p.networkInterfacesPage.preview()), "Podgląd"},
              {std::string(p.assetPicker.sActionPreviewHint()), "podgląd"},
              {std::string(p.general.done()), "Gotowe"},
              {std::string(p.general.finished()), "Skończone"},
              {std::string(p.general.skipped()), "Pominięty"},
              {std::string(p.web.rejected()), "Odrzucone"},
              {std::string(p.tray.open()), "Otwórz"},
              {std::string(p.dialogs.errorDialog.title()), "Błąd"},
              {std::string(p.chatUi.typeMessage()), "Wpisz wiadomość"},
              {std::string(p.web.waiting()), std::string(p.sendPage.waiting())},
              {std::string(p.receiveOptionsPage.destination()),
               std::string(p.settingsTab.receive.destination())},
          },
      .subtitles =
          {
              {0, "chce wysłać Ci 0 plików"},
              {1, "chce wysłać Ci plik"},
              {2, "chce wysłać Ci 2 plików"},
              {5, "chce wysłać Ci 5 plików"},
              {12, "chce wysłać Ci 12 plików"},
              {22, "chce wysłać Ci 22 plików"},
          },
      .bareSubtitles =
          {
              {2, "chce wysłać Ci 2 plików"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Brazilian Portuguese brings its own alias lists and leaves the rest of the common set to
// English. It is a table of its own and not a base for European Portuguese: wording such as
// "arquivo" here and "ficheiro" there is pinned separately in each function. The open entry of the
// tray has no Portuguese text of its own and reads "Abrir" through the link kept from English.
LocaleTexts ptBrTexts(const Translations& p) {
  // The adjective list is the shortest here: 28 entries, so 28 x 26 = 728 pairs at most. The
  // pattern swaps its arguments: ("Doce", "Manga") gives "Manga Doce". The alias cases separate
  // three things: blanks at either end are ignored, the order of the words counts, and so does
  // their letter case, as "maçã adorável" is refused.
  return {
      .englishTexts =
          {
              {p.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {p.chatUi.searchChats(), "Search chats"},
              {p.settingsTab.other.versionLabel("1.9"), "Version: 1.9"},
          },
      .texts =
          {
              {std::string(p.appName()), "Zentrove"},
              {std::string(p.locale()), "Português (Brasil)"},
              {std::string(p.aboutPage.title()), "Sobre Zentrove"},
              {std::string(p.receiveOptionsPage.appDirectory()), "(pasta Zentrove)"},
              {std::string(p.settingsTab.receive.downloads()), "(Downloads)"},
              {std::string(p.settingsTab.general.showInContextMenu()),
               "Mostrar Zentrove no menu de contexto"},
              {std::string(p.networkInterfacesPage.info()),
               "Por padrão, o Zentrove utiliza todas as interfaces de rede disponíveis. Você pode "
               "excluir "
               "as redes indesejadas aqui. É necessário reiniciar o servidor para aplicar as "
               "alterações."},
              {std::string(p.settingsTab.network.portWarning()),
               "Você pode estar indetectável para outros dispositivos por estar usando uma porta "
               "customizada. (Padrão: 51516)"},
              {std::string(p.settingsTab.network.multicastGroupWarning()),
               "Você pode estar indetectável para outros dispositivos por estar usando um endereço "
               "multicast customizado. (Padrão: 224.0.0.167)"},
              {std::string(p.dialogs.encryptionDisabledNotice.content()),
               "A comunicação agora ocorre via protocolo HTTP não criptografado. Para usar HTTPS, "
               "ative a "
               "criptografia novamente."},
              {std::string(p.settingsTab.general.brightnessOptions.dark()), "Escuro"},
              {std::string(p.settingsTab.general.brightnessOptions.light()), "Claro"},
              {std::string(p.settingsTab.general.brightnessOptions.system()), "Sistema"},
              {std::string(p.settingsTab.general.languageOptions.system()), "Sistema"},
              {std::string(p.settingsTab.network.networkOptions.all()), "Todos"},
              {std::string(p.settingsTab.network.networkOptions.filtered()), "Filtrado"},
              {p.apkPickerPage.apps(4), "4 Aplicativos"},
              {p.dialogs.cannotOpenFile.content("b.txt"),
               "Não foi possível abrir \"b.txt\". O arquivo foi movido, renomeado ou excluído?"},
              {p.dialogs.fileNameInput.original("c.txt"), "Original: c.txt"},
              {p.progressPage.total.count(3, 10), "Arquivos: 3 / 10"},
              {p.progressPage.total.size("1 MB", "-"), "Tamanho: 1 MB / -"},
              {p.progressPage.total.speed("2 MB"), "Velocidade: 2 MB/s"},
              {p.progressPage.total.title.sending("-"), "Progresso total (-)"},
              {p.aliasGenerator.combination("Doce", "Manga"), "Manga Doce"},
              {std::string(p.chatUi.typeMessage()), "Digite a mensagem"},
              {std::string(p.tray.open()), "Abrir"},
          },
      .sameTexts =
          {
              {p.general.confirm(), p.assetPicker.confirm()},
              {p.general.files(), p.web.files()},
              {p.settingsTab.title(), p.general.settings()},
              {p.web.enterPin(), p.dialogs.pin.title()},
              {p.dialogs.profileEditor.imageTypeLabel(), p.assetPicker.sTypeImageLabel()},
              {p.dialogs.errorDialog.title(), p.general.error()},
              {p.web.waiting(), p.sendPage.waiting()},
              {p.receiveOptionsPage.destination(), p.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "quer enviar 0 arquivos"},
              {1, "quer enviar um arquivo"},
              {2, "quer enviar 2 arquivos"},
          },
      .adjectiveCount = 28,
      .adjectives =
          {
              {0, "Adorável"},
              {21, "Formidável"},
              {kLast, "Vigilante"},
          },
      .fruits =
          {
              {0, "Maçã"},
              {23, "Pitanga"},
              {kLast, "Tomate"},
          },
      .aliases =
          {
              {"Maçã Adorável", true},
              {"  Tomate Vigilante ", true},
              {"Adorável Maçã", false},  // the other order
              {"maçã adorável", false},  // case counts
              {"Cute Mango", false},     // English lists do not apply
          },
  };
}

// European Portuguese does not borrow from the Brazilian table. A key it lacks falls straight to
// English, which is why the PIN title reads "Enter PIN" although Brazilian has a text for it. Both
// PIN keys are checked, since each is absent by itself. The keys for the context menu and the
// network interface page are on the fallback list too, so no Portuguese wording is quoted for
// them.
LocaleTexts ptPtTexts(const Translations& p) {
  // The fruit list is longer than the English one, 29 entries, while the adjectives keep the
  // default of 38. Two adjectives stand twice, at 0 and 20 and at 5 and 27, so at most 36 are
  // different, which makes 36 x 29 = 1044 aliases at most. The fruit comes first, as in Brazilian,
  // but the words differ, so each table must be checked with its own lists.
  return {
      .englishTexts =
          {
              {p.tray.closeWindows(), "Exit"},
              {p.web.invalidPin(), "Invalid PIN"},
              {p.dialogs.pin.title(), "Enter PIN"},
              {p.web.enterPin(), "Enter PIN"},
              {p.settingsTab.network.useSystemName(), "Use system name"},
          },
      .texts =
          {
              {std::string(p.appName()), "Zentrove"},
              {std::string(p.locale()), "Português (Portugal)"},
              {std::string(p.aboutPage.title()), "Acerca do Zentrove"},
              {std::string(p.receiveOptionsPage.appDirectory()), "(pasta Zentrove)"},
              {std::string(p.settingsTab.receive.downloads()), "(Descargas)"},
              {std::string(p.settingsTab.network.portWarning()),
               "Pode estar indetectável para outros dispositivos por estar a usar uma porta "
               "personalizada. (Padrão: 51516)"},
              {std::string(p.settingsTab.network.multicastGroupWarning()),
               "Pode estar indetectável para outros dispositivos por estar a usar um endereço "
               "multicast "
               "personalizado. (Padrão: 224.0.0.167)"},
              {std::string(p.dialogs.encryptionDisabledNotice.content()),
               "A comunicação agora ocorre via protocolo HTTP não encriptado. Para usar HTTPS, "
               "ative a "
               "encriptação novamente."},
              {std::string(p.settingsTab.general.brightnessOptions.dark()), "Escuro"},
              {std::string(p.settingsTab.general.brightnessOptions.light()), "Claro"},
              {std::string(p.settingsTab.general.brightnessOptions.system()), "Sistema"},
              {std::string(p.settingsTab.general.languageOptions.system()), "Sistema"},
              {p.apkPickerPage.apps(4), "4 Aplicações"},
              {p.dialogs.cannotOpenFile.content("d.txt"),
               "Não foi possível abrir \"d.txt\". O ficheiro foi movido, renomeado ou eliminado?"},
              {p.dialogs.fileNameInput.original("e.txt"), "Original: e.txt"},
              {p.progressPage.total.count(3, 10), "Ficheiros: 3 / 10"},
              {p.progressPage.total.size("1 MB", "-"), "Tamanho: 1 MB / -"},
              {p.progressPage.total.speed("2 MB"), "Velocidade: 2 MB/s"},
              {p.progressPage.total.title.sending("-"), "Progresso total (-)"},
              {p.aliasGenerator.combination("Giro", "Ananás"), "Ananás Giro"},
              {std::string(p.chatUi.typeMessage()), "Digite a mensagem"},
              {std::string(p.tray.open()), "Abrir"},
          },
      .sameTexts =
          {
              {p.general.confirm(), p.assetPicker.confirm()},
              {p.general.files(), p.web.files()},
              {p.settingsTab.title(), p.general.settings()},
              {p.dialogs.profileEditor.imageTypeLabel(), p.assetPicker.sTypeImageLabel()},
              {p.dialogs.errorDialog.title(), p.general.error()},
              {p.web.waiting(), p.sendPage.waiting()},
              {p.receiveOptionsPage.destination(), p.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "quer enviar 0 ficheiros"},
              {1, "quer enviar um ficheiro"},
              {2, "quer enviar 2 ficheiros"},
          },
      .fruitCount = 29,
      .adjectives =
          {
              {0, "Adorável"},
              {20, "Adorável"},
              {5, "Inteligente"},
              {27, "Inteligente"},
              {kLast, "Sábio"},
          },
      .fruits =
          {
              {0, "Maçã"},
              {10, "Côco"},
              {22, "Pêra"},
              {kLast, "Tomate"},
          },
      .aliases =
          {
              {"Ananás Giro", true},
              {"Côco Inteligente", true},
              {"Giro Ananás", false},
              {"Cute Mango", false},
          },
  };
}

// Russian shows why the start-up rule is installed. The quoted texts also pin pairs that look as
// if they could be shared but are not: the general files label and the web page's label are
// different case forms of one word. Skipped and rejected do share a wording. The two warnings keep
// the English word "default" inside the Russian sentence, and that is part of the expected bytes.
LocaleTexts ruTexts(const Translations& r) {
  // The count of 21 is the one to watch. Russian grammar treats it like 1, and a table without a
  // resolver follows that, giving the singular text, which has no number. With the installed rule
  // 21 takes the counted form and the number is printed. For 0, 2 and 5 the one counted text
  // covers both plural endings by writing them side by side.
  return {
      .englishTexts =
          {
              {r.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {r.chatUi.send(), "Send"},
              {r.settingsTab.other.versionLabel("5.0"), "Version: 5.0"},
          },
      .texts =
          {
              {std::string(r.appName()), "Zentrove"},
              {std::string(r.locale()), "Русский"},
              {std::string(r.aboutPage.title()), "О Zentrove"},
              {std::string(r.receiveOptionsPage.appDirectory()), "(Папка Zentrove)"},
              {std::string(r.settingsTab.receive.downloads()), "(Загрузки)"},
              {std::string(r.settingsTab.general.showInContextMenu()),
               "Отображать Zentrove в контекстном меню"},
              {std::string(r.networkInterfacesPage.info()),
               "По умолчанию, Zentrove использует все доступные сетевые интерфейсы. Вы можете "
               "исключить "
               "нежелательные сети здесь. Необходимо перезапустить сервер для применения "
               "изменений."},
              {std::string(r.settingsTab.network.portWarning()),
               "Другие устройства могут вас не найти, поскольку вы используете другой, собственный "
               "порт. "
               "(default: 51516)"},
              {std::string(r.settingsTab.network.multicastGroupWarning()),
               "Другие устройства могут вас не найти, поскольку вы используете другой, собственный "
               "адрес "
               "мультивещания. (default: 224.0.0.167)"},
              {r.apkPickerPage.apps(7), "7 приложений"},
              {r.dialogs.cannotOpenFile.content("n.txt"),
               "Не удалось открыть \"n.txt\". Возможно, этот файл был перемещен, переименован или "
               "удален?"},
              {r.dialogs.fileNameInput.original("o.txt"), "Оригинальное имя файла: o.txt"},
              {r.progressPage.total.count(3, 10), "Файлов: 3 / 10"},
              {r.progressPage.total.size("1 MB", "-"), "Размер: 1 MB / -"},
              {r.progressPage.total.speed("2 MB"), "Скорость: 2 MB/s"},
              {r.progressPage.total.title.sending("-"), "Общее время передачи (-)"},
              {std::string(r.general.confirm()), "Подтвердить"},
              {std::string(r.assetPicker.confirm()), "Подтвердить"},
              {std::string(r.general.skipped()), "Отклонено"},
              {std::string(r.web.rejected()), "Отклонено"},
              {std::string(r.tray.open()), "Открыть"},
              // Close keys keep separate texts.
              {std::string(r.general.files()), "Файлы"},
              {std::string(r.web.files()), "Файлов"},
              {std::string(r.assetPicker.preview()), "Предпросмотр"},
              {std::string(r.networkInterfacesPage.preview()), "Предосмотр"},
              {std::string(r.chatUi.typeMessage()), std::string(r.dialogs.messageInput.title())},
          },
      .sameTexts =
          {
              {r.settingsTab.title(), r.general.settings()},
              {r.dialogs.profileEditor.imageTypeLabel(), r.assetPicker.sTypeImageLabel()},
              {r.web.enterPin(), r.dialogs.pin.title()},
              {r.dialogs.errorDialog.title(), r.general.error()},
              {r.web.waiting(), r.sendPage.waiting()},
              {r.receiveOptionsPage.destination(), r.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "хочет отправить вам 0 файлы (-ов)"},
              {1, "хочет отправить вам файл"},
              {2, "хочет отправить вам 2 файлы (-ов)"},
              {5, "хочет отправить вам 5 файлы (-ов)"},
              {21, "хочет отправить вам 21 файлы (-ов)"},
          },
      .bareSubtitles =
          {
              {21, "хочет отправить вам файл"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Thai leaves the network interface page and some further rows to English, among them the tray's
// quit entry, hence "Exit". Thai is written without blanks between words, so the long warnings are
// split in the middle of a phrase and the pieces must join with nothing between them. The asset
// picker's preview and its hint share the wording of general.example, unlike in languages that use
// the network page's preview.
LocaleTexts thTexts(const Translations& t) {
  // Two adjectives repeat three times each, at 0, 7 and 22 and at 14, 16 and 25. That leaves at
  // most 34 different words, or 34 x 26 = 884 aliases. The items are not in index order, which is
  // fine because each is looked up by itself. The fruit comes first with one blank between, so the
  // reversed pair is refused.
  return {
      .englishTexts =
          {
              {t.tray.closeWindows(), "Exit"},
              {t.networkInterfacesPage.title(), "Network Interfaces"},
              {t.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
          },
      .texts =
          {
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
          },
      .sameTexts =
          {
              {t.general.confirm(), t.assetPicker.confirm()},
              {t.general.files(), t.web.files()},
              {t.sendTab.picker.file(), t.web.files()},
              {t.settingsTab.title(), t.general.settings()},
              {t.web.enterPin(), t.dialogs.pin.title()},
              {t.dialogs.profileEditor.imageTypeLabel(), t.assetPicker.sTypeImageLabel()},
              {t.assetPicker.sActionSelectHint(), t.assetPicker.select()},
              {t.assetPicker.preview(), t.general.example()},
              {t.assetPicker.sActionPreviewHint(), t.general.example()},
              {t.dialogs.errorDialog.title(), t.general.error()},
              {t.tray.open(), t.general.open()},
              {t.web.waiting(), t.sendPage.waiting()},
              {t.receiveOptionsPage.destination(), t.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "ต้องการส่งไฟล์จำนวน 0 ไฟล์ให้คุณ"},
              {1, "ต้องการส่งไฟล์ให้คุณ"},
              {2, "ต้องการส่งไฟล์จำนวน 2 ไฟล์ให้คุณ"},
          },
      .adjectives =
          {
              {kLast, "ฉลาด"},
              {0, "น่ารัก"},
              {7, "น่ารัก"},
              {22, "น่ารัก"},
              {14, "ดี"},
              {16, "ดี"},
              {25, "ดี"},
          },
      .fruits =
          {
              {0, "แอปเปิล"},
              {kLast, "มะเขือเทศ"},
          },
      .aliases =
          {
              {"มะม่วง น่ารัก", true},
              {"มะเขือเทศ ฉลาด", true},
              {"น่ารัก มะม่วง", false},
              {"Cute Mango", false},
          },
  };
}

// Turkish translates the network page but leaves its long explanation and the "Filtered" choice to
// English, so the English paragraph is quoted in full. Letter case and word choice separate keys
// that are shared elsewhere: the select hint is the lower-case "seç", and the profile editor and
// the asset picker use different words for image. Linking either pair would change what is shown
// and fail here.
LocaleTexts trTexts(const Translations& t) {
  // Although Turkish grammar keeps a noun in the singular after a number, the subtitle still has
  // two forms: "bir dosya" for one and the number with a counting word for 0 and 2. File names
  // keep their place at the start of the sentence. As the lists come from English, a single
  // positive alias case is given.
  return {
      .englishTexts =
          {
              {t.apkPickerPage.selectMultipleApps(), "Select multiple apps"},
              {t.settingsTab.network.networkOptions.filtered(), "Filtered"},
              {t.networkInterfacesPage.info(),
               "By default, Zentrove uses all available network interfaces. You can exclude "
               "unwanted "
               "networks here. You need to restart the server to apply the changes."},
              {t.chatUi.send(), "Send"},
              {t.settingsTab.other.versionLabel("3.0"), "Version: 3.0"},
          },
      .texts =
          {
              {std::string(t.appName()), "Zentrove"},
              {std::string(t.locale()), "Türkçe"},
              {std::string(t.aboutPage.title()), "Zentrove hakkında"},
              {std::string(t.receiveOptionsPage.appDirectory()), "(Zentrove klasörü)"},
              {std::string(t.settingsTab.receive.downloads()), "(İndirilenler)"},
              {std::string(t.settingsTab.general.showInContextMenu()),
               "Zentrove'i bağlam menüsünde göster"},
              {std::string(t.settingsTab.network.portWarning()),
               "Kişiselleştirilmiş bir port kullanıyorsanız ağınızdaki diğer cihazlar tarafından "
               "bulunamayabilirsiniz. (varsayılan: 51516)"},
              // No space before the parenthesis.
              {std::string(t.settingsTab.network.multicastGroupWarning()),
               "Özel çoklu yayın adresini kullandığınız için diğer cihazlar tarafından "
               "algılanamayabilirsiniz.(varsayılan: 224.0.0.167)"},
              {t.apkPickerPage.apps(4), "4 Uygulamalar"},
              {t.dialogs.cannotOpenFile.content("v.txt"),
               "\"v.txt\" dosyası açılamadı. Dosya taşınmış, silinmiş veya ismi değiştirilmiş "
               "olabilir "
               "mi?"},
              {t.dialogs.fileNameInput.original("w.txt"), "Orijinal: w.txt"},
              {t.progressPage.total.count(3, 10), "Dosyalar: 3 / 10"},
              {t.progressPage.total.size("1 MB", "-"), "Boyut: 1 MB / -"},
              {t.progressPage.total.speed("2 MB"), "Hız: 2 MB/s"},
              {t.progressPage.total.title.sending("-"), "Toplam ilerleme (-)"},
              {std::string(t.general.files()), "Dosyalar"},
              {std::string(t.web.files()), "Dosyalar"},
              {std::string(t.tray.open()), "Aç"},
              // Close keys keep separate texts.
              {std::string(t.assetPicker.select()), "Seç"},
              {std::string(t.assetPicker.sActionSelectHint()), "seç"},
              {std::string(t.assetPicker.sTypeImageLabel()), "Görüntü"},
              {std::string(t.dialogs.profileEditor.imageTypeLabel()), "Görsel"},
              {std::string(t.chatUi.typeMessage()), std::string(t.dialogs.messageInput.title())},
          },
      .sameTexts =
          {
              {t.settingsTab.title(), t.general.settings()},
              {t.web.enterPin(), t.dialogs.pin.title()},
              {t.assetPicker.sActionPreviewHint(), t.assetPicker.preview()},
              {t.dialogs.errorDialog.title(), t.general.error()},
              {t.web.waiting(), t.sendPage.waiting()},
              {t.receiveOptionsPage.destination(), t.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "sana 0 tane dosya göndermek istiyor"},
              {1, "sana bir dosya göndermek istiyor"},
              {2, "sana 2 tane dosya göndermek istiyor"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Ukrainian, like Polish, has neither chat nor short messages of its own, so "Network error" is
// expected in English. The files label differs between the general texts and the web page by its
// case form, and the preview hint is the lower-case form of the preview text. Finished and done
// share one wording, as do skipped and rejected, and each key is quoted so that a change to just
// one is noticed.
LocaleTexts ukTexts(const Translations& u) {
  // Both 11 and 21 end in the digit 1, but Ukrainian grammar treats just 21 like 1. The installed
  // rule gives both the counted form with the number. A table without a resolver takes the
  // singular text for 21, which would hide the count entirely. Checking 11 as well covers a rule
  // that looks at the last digit alone.
  return {
      .englishTexts =
          {
              {u.general.shortMessages.networkFailed(), "Network error"},
              {u.chatUi.send(), "Send"},
              {u.settingsTab.other.versionLabel("1.5"), "Version: 1.5"},
          },
      .texts =
          {
              {std::string(u.appName()), "Zentrove"},
              {std::string(u.locale()), "Українська"},
              {std::string(u.aboutPage.title()), "Про Zentrove"},
              {std::string(u.receiveOptionsPage.appDirectory()), "(Папка Zentrove)"},
              {std::string(u.settingsTab.receive.downloads()), "(Завантаження)"},
              {std::string(u.settingsTab.general.showInContextMenu()),
               "Відображати Zentrove в контекстному меню"},
              {std::string(u.networkInterfacesPage.info()),
               "Типово Zentrove використовує всі доступні мережеві інтерфейси. Ви можете виключити "
               "небажані мережі тут. Щоб застосувати зміни, потрібно перезапустити сервер."},
              {std::string(u.settingsTab.network.portWarning()),
               "Інші пристрої можуть вас не знайти, оскільки ви використовуєте інший, власний "
               "порт. "
               "(default: 51516)"},
              {std::string(u.settingsTab.network.multicastGroupWarning()),
               "Інші пристрої можуть вас не знайти, оскільки ви використовуєте іншу, власну адресу "
               "групової передачі. (default: 224.0.0.167)"},
              {u.apkPickerPage.apps(9), "9 програм"},
              {u.dialogs.cannotOpenFile.content("t.txt"),
               "Не вдалося відкрити «t.txt». Можливо, цей файл було переміщено, перейменовано або "
               "видалено?"},
              {u.dialogs.fileNameInput.original("u.txt"), "Оригінальне ім'я файлу: u.txt"},
              {u.progressPage.total.count(3, 10), "Файлів: 3 / 10"},
              {u.progressPage.total.size("1 MB", "-"), "Розмір: 1 MB / -"},
              {u.progressPage.total.speed("2 MB"), "Швидкість: 2 MB/s"},
              {u.progressPage.total.title.sending("-"), "Загальний час передачі (-)"},
              {std::string(u.general.confirm()), "Підтвердити"},
              {std::string(u.assetPicker.confirm()), "Підтвердити"},
              {std::string(u.general.finished()), "Виконано"},
              {std::string(u.general.done()), "Виконано"},
              {std::string(u.general.skipped()), "Відхилено"},
              {std::string(u.web.rejected()), "Відхилено"},
              {std::string(u.settingsTab.title()), "Налаштування"},
              {std::string(u.general.settings()), "Налаштування"},
              {std::string(u.settingsTab.general.languageOptions.system()), "Системна"},
              {std::string(u.settingsTab.general.brightnessOptions.system()), "Системна"},
              {std::string(u.web.enterPin()), "Введіть PIN-код"},
              {std::string(u.dialogs.pin.title()), "Введіть PIN-код"},
              {std::string(u.assetPicker.preview()), "Передперегляд"},
              {std::string(u.networkInterfacesPage.preview()), "Передперегляд"},
              {std::string(u.assetPicker.sActionPreviewHint()), "передперегляд"},
              {std::string(u.general.files()), "Файли"},
              {std::string(u.web.files()), "Файлів"},
              {std::string(u.general.close()), "Закрити"},
              {std::string(u.tray.closeWindows()), "Вийти"},
              {std::string(u.tray.open()), "Відкрити"},
              {std::string(u.dialogs.errorDialog.title()), "Помилка"},
              {std::string(u.chatUi.typeMessage()), "Введіть повідомлення"},
              {std::string(u.web.waiting()), std::string(u.sendPage.waiting())},
              {std::string(u.receiveOptionsPage.destination()),
               std::string(u.settingsTab.receive.destination())},
          },
      .subtitles =
          {
              {0, "хоче надіслати вам 0 файли (-ів)"},
              {1, "хоче надіслати вам файл"},
              {2, "хоче надіслати вам 2 файли (-ів)"},
              {5, "хоче надіслати вам 5 файли (-ів)"},
              {11, "хоче надіслати вам 11 файли (-ів)"},
              {21, "хоче надіслати вам 21 файли (-ів)"},
          },
      .bareSubtitles =
          {
              {21, "хоче надіслати вам файл"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Urdu writes its notice about disabled encryption in English words, but in its own entry. The
// content must therefore differ from the English table's text, which proves that it was not
// reached by falling back. Removing that entry as an apparent duplicate would change the text. The
// network interface page and four network rows do come from English. Close and quit share a
// wording.
LocaleTexts urTexts(const Translations& u) {
  // The expected strings are stored in reading order, so an embedded Latin word or number may
  // appear elsewhere on a line when an editor lays out right-to-left text. Compare and edit them
  // by their bytes and not by their look. The subtitle uses a word for one and a digit for 0 and
  // 2, and the alias lists are the English ones.
  return {
      .englishTexts =
          {
              {u.settingsTab.network.useSystemName(), "Use system name"},
              {u.chatUi.send(), "Send"},
              {u.chatUi.onlineDevicesCount(3), "Online devices: 3"},
              {u.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
          },
      .texts =
          {
              {std::string(u.appName()), "Zentrove"},
              {std::string(u.locale()), "اردو"},
              {std::string(u.aboutPage.title()), "کے بارے میں Zentrove"},
              {std::string(u.receiveOptionsPage.appDirectory()), "(Zentrove folder)"},
              {std::string(u.settingsTab.receive.downloads()), "(ڈاؤن لوڈ)"},
              {std::string(u.settingsTab.general.showInContextMenu()),
               "سیاق و سباق کے مینو میں Zentrove دکھائیں"},
              {std::string(u.settingsTab.network.portWarning()),
               "ہو سکتا ہے آپ کو دوسرے آلات سے پتہ نہ چل سکے کیونکہ آپ حسب ضرورت پورٹ استعمال کر "
               "رہے ہیں۔ "
               "(پہلے سے طے شدہ: 51516)"},
              {std::string(u.settingsTab.network.multicastGroupWarning()),
               "ہو سکتا ہے آپ کو دوسرے آلات سے پتہ نہ لگے کیونکہ آپ حسب ضرورت ملٹی کاسٹ ایڈریس "
               "استعمال کر "
               "رہے ہیں۔ (پہلے سے طے شدہ: 224.0.0.167)"},
              {std::string(u.dialogs.encryptionDisabledNotice.title()), "Encryption disabled"},
              {std::string(u.dialogs.encryptionDisabledNotice.content()),
               "Communication now takes place via the unencrypted HTTP protocol. To use HTTPS, "
               "enable "
               "encryption again."},
              {u.apkPickerPage.apps(5), "5 ایپس"},
              {u.dialogs.cannotOpenFile.content("h.txt"),
               "\"h.txt\" کھول نہیں سکتا۔ کیا یہ فائل منتقل ہوگئی ہے، نام تبدیل ہوگیا ہے یا حذف "
               "ہوگئی ہے؟"},
              {u.dialogs.fileNameInput.original("i.txt"), "اصل: i.txt"},
              {u.progressPage.total.count(3, 10), "فائلوں: 3 / 10"},
              {u.progressPage.total.size("1 MB", "-"), "سائز: 1 MB / -"},
              {u.progressPage.total.speed("2 MB"), "رفتار: 2 MB/s"},
              {u.progressPage.total.title.sending("-"), "کل پیش رفت (-)"},
              {std::string(u.chatUi.typeMessage()), "پیغام ٹائپ کریں۔"},
              {std::string(u.general.close()), "بند کریں"},
              {std::string(u.tray.closeWindows()), "بند کریں"},
          },
      .sameTexts =
          {
              {u.general.confirm(), u.assetPicker.confirm()},
              {u.dialogs.profileEditor.imageTypeLabel(), u.assetPicker.sTypeImageLabel()},
              {u.assetPicker.sActionSelectHint(), u.assetPicker.select()},
              {u.web.enterPin(), u.dialogs.pin.title()},
              {u.settingsTab.general.languageOptions.system(),
               u.settingsTab.general.brightnessOptions.system()},
              {u.settingsTab.title(), u.general.settings()},
              {u.dialogs.errorDialog.title(), u.general.error()},
              {u.tray.open(), u.general.open()},
              {u.web.waiting(), u.sendPage.waiting()},
              {u.receiveOptionsPage.destination(), u.settingsTab.receive.destination()},
          },
      .differentTexts =
          {
              {u.dialogs.encryptionDisabledNotice.content(),
               english().dialogs.encryptionDisabledNotice.content()},
          },
      .subtitles =
          {
              {0, "آپ کو 0 فائلیں بھیجنا چاہتا ہے۔"},
              {1, "آپ کو ایک فائل بھیجنا چاہتا ہے۔"},
              {2, "آپ کو 2 فائلیں بھیجنا چاہتا ہے۔"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Vietnamese writes several keys itself in English or international words, such as "Port",
// "Server" and "Pad with zeros". They are quoted with the other texts because they are entries of
// its own table and must not appear in the fallback set. The network interface page, in contrast,
// is absent and reads English. Cancel and quit share one wording, a sharing that the other locales
// here do not check.
LocaleTexts viTexts(const Translations& v) {
  // For 1 the installed rule gives a text with a word for one. Without a resolver Vietnamese has
  // no singular, so the same count takes the counted form and prints "1". A table built without
  // its rule would still read correctly but not as quoted for start-up. Nouns stay the same for
  // every count, so that word or digit is the visible difference.
  return {
      .englishTexts =
          {
              {v.settingsTab.network.network(), "Network"},
              {v.networkInterfacesPage.whitelist(), "Whitelist"},
              {v.settingsTab.other.versionLabel("4.0"), "Version: 4.0"},
          },
      .texts =
          {
              {std::string(v.appName()), "Zentrove"},
              {std::string(v.locale()), "Tiếng Việt"},
              {std::string(v.aboutPage.title()), "Thông tin về Zentrove"},
              {std::string(v.receiveOptionsPage.appDirectory()), "(Thư mục Zentrove)"},
              {std::string(v.settingsTab.receive.downloads()), "(Downloads)"},
              {std::string(v.settingsTab.general.showInContextMenu()),
               "Hiển thị Zentrove ở danh mục"},
              {std::string(v.settingsTab.network.portWarning()),
               "Các thiết bị khác có thể không nhận diện được thiết bị của bạn, vì bạn đang dùng "
               "port tuỳ "
               "chỉnh. (mặc định: 51516)"},
              {std::string(v.settingsTab.network.multicastGroupWarning()),
               "Các thiết bị khác có thể không nhận diện được thiết bị của bạn, vì bạn đang dùng "
               "địa chỉ "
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
          },
      .sameTexts =
          {
              {v.general.confirm(), v.assetPicker.confirm()},
              {v.general.files(), v.web.files()},
              {v.sendTab.picker.file(), v.web.files()},
              {v.settingsTab.title(), v.general.settings()},
              {v.web.enterPin(), v.dialogs.pin.title()},
              {v.dialogs.errorDialog.title(), v.general.error()},
              {v.tray.open(), v.general.open()},
              {v.web.waiting(), v.sendPage.waiting()},
              {v.receiveOptionsPage.destination(), v.settingsTab.receive.destination()},
          },
      .subtitles =
          {
              {0, "muốn gửi cho bạn 0 tập tin"},
              {1, "muốn gửi cho bạn một tập tin"},
              {2, "muốn gửi cho bạn 2 tập tin"},
          },
      .bareSubtitles =
          {
              {1, "muốn gửi cho bạn 1 tập tin"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Simplified Chinese is the most complete table here: it translates the chat, the version rows and
// the alias lists, and leaves just the remaining time and five links to English. For that reason
// it also checks which of its own texts equal English ones, expecting two names in Latin letters.
// The web page's waiting text must differ from English, which shows that the kept link reads the
// Chinese target.
LocaleTexts zhCnTexts(const Translations& zh) {
  // The alias pattern joins the words with a particle and no blank, so "可爱 芒果" is refused although
  // both words are known. Three adjectives stand twice, at 5 and 31, 24 and 36, and 28 and 35,
  // leaving at most 35 different ones. With the installed rule 1 gives a word for one; without it
  // the digit appears. Colons and parentheses are mostly full-width and compared as such.
  return {
      .englishTexts =
          {
              {zh.progressPage.remainingTime.seconds("07"), "0:07"},
              {zh.progressPage.remainingTime.minutes(3, "07"),
               english().progressPage.remainingTime.minutes(3, "07")},
              {zh.progressPage.remainingTime.days(1, 2, 3), "1d 2h 3m"},
          },
      .ownTextsEqualToEnglish = std::set<std::string>{"chatUi.webRtc", "assetPicker.gifIndicator"},
      .texts =
          {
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
               "当前目标仅通过 WebRTC 发现。正在执行局域网端点预检查；如果失败，请手动添加对端 "
               "IP:端口。"},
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
              {zh.tray.open(), "打开"},
          },
      .sameTexts =
          {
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
          },
      .differentTexts =
          {
              {zh.web.waiting(), english().web.waiting()},
          },
      .subtitles =
          {
              {0, "想要发送给你 0 个文件"},
              {1, "想要发送给你一个文件"},
              {2, "想要发送给你 2 个文件"},
          },
      .bareSubtitles =
          {
              {1, "想要发送给你 1 个文件"},
          },
      .adjectives =
          {
              {0, "迷人"},
              {10, "有活力"},
              {kLast, "智慧"},
              {5, "聪明"},
              {31, "聪明"},
              {24, "整洁"},
              {36, "整洁"},
              {28, "强大"},
              {35, "强大"},
          },
      .fruits =
          {
              {0, "苹果"},
              {19, "梨"},
              {kLast, "番茄"},
          },
      .aliases =
          {
              {"可爱的芒果", true},
              {"强大的番茄", true},
              {"可爱 芒果", false},
              {"Cute Mango", false},
          },
  };
}

// Hong Kong Chinese is checked down to its raw entries: seven keys must be links in its own table,
// so writing the same text out again would pass the wording checks but fail there. Other keys,
// such as the send tab's file label, are merely required to read alike. The port and server labels
// and one verb stay in Latin letters. The network interface page is left to English.
LocaleTexts zhHkTexts(const Translations& z) {
  // The count of 1 is printed as a digit even with the rule installed, so this table gives one
  // file the same wording as several, unlike the Taiwan table. The sending title has no
  // parentheses around its argument, "進度：-", while the other Chinese tables put them there. The
  // warnings use full-width parentheses, which are different bytes from the half-width ones.
  return {
      .englishTexts =
          {
              {z.chatUi.send(), "Send"},
              {z.networkInterfacesPage.title(), "Network Interfaces"},
          },
      .links =
          {
              {TextKey::assetPicker_confirm, TextKey::general_confirm},
              {TextKey::assetPicker_sActionPreviewHint, TextKey::assetPicker_preview},
              {TextKey::assetPicker_sActionSelectHint, TextKey::assetPicker_select},
              {TextKey::dialogs_pin_title, TextKey::web_enterPin},
              {TextKey::receiveOptionsPage_title, TextKey::general_settings},
              {TextKey::settingsTab_title, TextKey::general_settings},
              {TextKey::web_files, TextKey::general_files},
          },
      .texts =
          {
              {std::string(z.appName()), "臻途"},
              {std::string(z.locale()), "繁體中文 (香港)"},
              {std::string(z.aboutPage.title()), "關於 Zentrove"},
              {std::string(z.receiveOptionsPage.appDirectory()), "（Zentrove 資料夾）"},
              {std::string(z.settingsTab.general.showInContextMenu()),
               "喺檔案功能表嘅「傳送到」項目顯示 Zentrove"},
              {std::string(z.settingsTab.receive.downloads()), "（下載資料夾）"},
              {std::string(z.dialogs.encryptionDisabledNotice.content()),
               "而家會透過未經加密嘅 HTTP 協定嚟通訊。要用 HTTPS 請開返加密。"},
              {std::string(z.settingsTab.network.port()), "Port"},
              {std::string(z.settingsTab.network.server()), "Server"},
              {std::string(z.chatUi.webRtc()), "WebRTC"},
              {std::string(z.settingsTab.network.portWarning()),
               "改 port 嘅話其他裝置有機會偵測唔到你。（預設：51516）"},
              {std::string(z.settingsTab.network.multicastGroupWarning()),
               "用自訂多播地址嘅話其他裝置有機會偵測唔到你。（預設：224.0.0.167）"},
              {z.apkPickerPage.apps(2), "2 個應用程式"},
              {z.progressPage.total.count(3, 10), "檔案：3 / 10"},
              {z.progressPage.total.size("1 MB", "-"), "大細：1 MB / -"},
              {z.progressPage.total.speed("2 MB"), "速度：2 MB/s"},
              {z.progressPage.total.title.sending("-"), "進度：-"},
              {z.dialogs.cannotOpenFile.content("l.txt"),
               "檔案「l.txt」開唔到喎，係咪畀人郁過、改過名或者剷走咗？"},
              {z.dialogs.fileNameInput.original("m.txt"), "原名：m.txt"},
              {z.dialogs.pin.title(), "輸入密碼"},
              {z.web.enterPin(), "輸入密碼"},
              {z.settingsTab.title(), "設定"},
              {z.receiveOptionsPage.title(), "設定"},
              {z.chatUi.typeMessage(), "輸入訊息"},
          },
      .sameTexts =
          {
              {z.assetPicker.confirm(), z.general.confirm()},
              {z.web.files(), z.general.files()},
              {z.sendTab.picker.file(), z.general.files()},
              {z.sendTab.selection.title(), z.assetPicker.select()},
              {z.settingsTab.general.languageOptions.system(),
               z.settingsTab.general.brightnessOptions.system()},
              {z.tray.open(), z.general.open()},
          },
      .subtitles =
          {
              {0, "想 send 0 個檔案畀你。"},
              {1, "想 send 1 個檔案畀你。"},
              {2, "想 send 2 個檔案畀你。"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// Taiwan Chinese uses the common fallback set and has its own network interface texts, which Hong
// Kong Chinese does not. One link is required in its own table, from the PIN dialog's title to the
// web page's PIN text; both keys are also quoted, so wording and connection are checked
// separately. Parentheses are half-width while the colon inside them is full-width, and the
// comparison holds them apart.
LocaleTexts zhTwTexts(const Translations& z) {
  // The explanation on the network page begins with the product name, followed by a blank that
  // stands at the end of its literal; the later pieces join without blanks. With the installed
  // rule 1 gives "一個檔案", with a word for one. Without a resolver the digit is used, as for 0 and
  // 2, since Chinese then has no singular form.
  return {
      .englishTexts =
          {
              {z.chatUi.send(), "Send"},
              {z.chatUi.onlineDevicesCount(2), "Online devices: 2"},
              {z.settingsTab.other.versionLabel("1.0"), "Version: 1.0"},
          },
      .links =
          {
              // The PIN dialog reads the web page's text.
              {TextKey::dialogs_pin_title, TextKey::web_enterPin},
          },
      .texts =
          {
              {std::string(z.appName()), "臻途"},
              {std::string(z.locale()), "繁體中文 (台灣)"},
              {std::string(z.aboutPage.title()), "關於 Zentrove"},
              {std::string(z.networkInterfacesPage.info()),
               "Zentrove "
               "預設使用所有可用的網路介面，您可於此處排除不想使用的網路。您需要重新啟動伺服器以套"
               "用"
               "變更。"},
              {std::string(z.receiveOptionsPage.appDirectory()), "(Zentrove 資料夾)"},
              {std::string(z.settingsTab.general.showInContextMenu()),
               "在檔案功能表「傳送到」項目中顯示 Zentrove"},
              {std::string(z.settingsTab.receive.downloads()), "(下載)"},
              {std::string(z.dialogs.encryptionDisabledNotice.content()),
               "目前的通訊透過未經加密的 HTTP 通訊協定執行。若要使用 HTTPS，請再次啟用加密。"},
              {std::string(z.chatUi.webRtc()), "WebRTC"},
              {std::string(z.settingsTab.network.portWarning()),
               "您可能無法被其他裝置偵測，因為您正在使用自訂通訊埠。(預設：51516)"},
              {std::string(z.settingsTab.network.multicastGroupWarning()),
               "您可能無法被其他裝置偵測，因為您正在使用自訂多點傳送位址。(預設：224.0.0.167)"},
              {z.apkPickerPage.apps(9), "9 個應用程式"},
              {z.progressPage.total.count(3, 10), "檔案：3 / 10"},
              {z.progressPage.total.size("1 MB", "-"), "大小：1 MB / -"},
              {z.progressPage.total.speed("2 MB"), "速度：2 MB/s"},
              {z.progressPage.total.title.sending("-"), "整體進度 (-)"},
              {z.dialogs.cannotOpenFile.content("j.txt"),
               "無法開啟「j.txt」，這個檔案已被移動、重新命名或刪除了嗎？"},
              {z.dialogs.fileNameInput.original("k.txt"), "原始檔案名稱：k.txt"},
              {std::string(z.chatUi.typeMessage()), "輸入訊息"},
              {std::string(z.dialogs.pin.title()), "輸入 PIN 碼"},
              {std::string(z.web.enterPin()), "輸入 PIN 碼"},
          },
      .sameTexts =
          {
              {z.settingsTab.title(), z.general.settings()},
              {z.general.files(), z.web.files()},
              {z.sendTab.picker.file(), z.web.files()},
              {z.sendTab.selection.title(), z.assetPicker.select()},
              {z.assetPicker.sActionSelectHint(), z.assetPicker.select()},
              {z.settingsTab.general.languageOptions.system(),
               z.settingsTab.general.brightnessOptions.system()},
              {z.general.confirm(), z.assetPicker.confirm()},
              {z.assetPicker.preview(), z.networkInterfacesPage.preview()},
              {z.assetPicker.sActionPreviewHint(), z.networkInterfacesPage.preview()},
              {z.dialogs.profileEditor.imageTypeLabel(), z.assetPicker.sTypeImageLabel()},
              {z.dialogs.errorDialog.title(), z.general.error()},
              {z.receiveOptionsPage.destination(), z.settingsTab.receive.destination()},
              {z.tray.open(), z.general.open()},
              {z.web.waiting(), z.sendPage.waiting()},
          },
      .subtitles =
          {
              {0, "要傳送 0 個檔案給您"},
              {1, "要傳送一個檔案給您"},
              {2, "要傳送 2 個檔案給您"},
          },
      .bareSubtitles =
          {
              {1, "要傳送 1 個檔案給您"},
          },
      .aliases =
          {
              {"Cute Mango", true},
          },
  };
}

// The rows behind the parameterised tests. A locale added to the app needs a row here, with a
// unique name, the resolver flag that matches start-up, its fallback set and its texts. Nothing in
// this array compares itself with the list of supported locales. The lambdas have no captures, so
// they can be stored as plain function pointers.
const Locale kLocales[] = {
    {"ar", AppLocale::ar, true,
     [] { return without(test::versionRowsAndChatLeftToEnglish(), kOwnAliasLists); }, arTexts},
    {"bn", AppLocale::bn, true,
     [] { return without(test::versionRowsAndChatLeftToEnglish(), kOwnAliasLists); }, bnTexts},
    {"de", AppLocale::de, false,
     [] {
       // Yields the same set as versionRowsAndChatLeftToEnglish(), but put together from the lists
       // in this file. Going through without() adds a check the helper does not make: the three
       // translated chat keys must still exist under the prefix, or the removal is reported.
       return with(without(test::keysUnder("chatUi."), kTranslatedChatKeys),
                   kVersionRowsAndKeptLinks);
     },
     deTexts},
    {"es_es", AppLocale::esEs, true, [] { return test::versionRowsAndChatLeftToEnglish(); },
     esEsTexts},
    {"fa", AppLocale::fa, true,
     [] { return without(test::versionRowsAndChatLeftToEnglish(), kOwnAliasLists); }, faTexts},
    {"fr", AppLocale::fr, true,
     [] {
       // French leaves out the same keys as German. The network rows and the interface page are
       // not added, since French writes them, as its quoted texts show.
       return with(without(test::keysUnder("chatUi."), kTranslatedChatKeys),
                   kVersionRowsAndKeptLinks);
     },
     frTexts},
    {"hi", AppLocale::hi, true,
     [] { return without(test::versionRowsAndChatLeftToEnglish(), kOwnAliasLists); }, hiTexts},
    {"id", AppLocale::id, true, [] { return test::versionRowsAndChatLeftToEnglish(); }, idTexts},
    {"it", AppLocale::it, true, [] { return test::versionRowsAndChatLeftToEnglish(); }, itTexts},
    {"ja", AppLocale::ja, true,
     [] {
       // Adds five interface keys and three network rows to the common set. The alias keys stay in
       // it, because Japanese has no alias words of its own.
       return with(with(test::versionRowsAndChatLeftToEnglish(), interfaceKeys()), kNetworkRows);
     },
     jaTexts},
    {"ko", AppLocale::ko, true, [] { return test::versionRowsAndChatLeftToEnglish(); }, koTexts},
    {"ms", AppLocale::ms, true,
     [] {
       // Starts from the larger set that covers the chat, calls, short messages and profile
       // editor. The alias keys go out because Malay writes its own words, then the five interface
       // keys and seven single keys come in. The removal has to be applied to the base set that
       // holds the alias keys, or without() reports them.
       return with(
           with(without(test::chatAndShortMessagesLeftToEnglish(), kOwnAliasLists),
                interfaceKeys()),
           {"settingsTab.general.saveWindowPlacementWindows", "settingsTab.network.network",
            "settingsTab.network.networkOptions.all", "settingsTab.network.networkOptions.filtered",
            "web.enterPin", "web.invalidPin", "web.tooManyAttempts"});
     },
     msTexts},
    {"nl", AppLocale::nl, true,
     [] {
       // Takes the four sections whole, so the three chat keys that other locales translate stay
       // in the set. The outcome equals chatAndShortMessagesLeftToEnglish(); building it through
       // sections() also checks that none of the four prefixes has run empty.
       return with(
           sections({"chatUi.", "chatCall.", "general.shortMessages.", "dialogs.profileEditor."}),
           kVersionRowsAndKeptLinks);
     },
     nlTexts},
    {"pl", AppLocale::pl, true, [] { return test::chatAndShortMessagesLeftToEnglish(); }, plTexts},
    {"pt_br", AppLocale::ptBr, true,
     [] { return without(test::versionRowsAndChatLeftToEnglish(), kOwnAliasLists); }, ptBrTexts},
    {"pt_pt", AppLocale::ptPt, true,
     [] {
       // Eleven single keys besides the five of the interface page. The PIN dialog's title and the
       // web page's PIN text are both listed, since neither has an entry, and an absent key counts
       // by itself even if its English text equals another's.
       return with(
           with(without(test::versionRowsAndChatLeftToEnglish(), kOwnAliasLists), interfaceKeys()),
           {
               "settingsTab.general.saveWindowPlacementWindows",
               "settingsTab.general.showInContextMenu",
               "settingsTab.network.network",
               "settingsTab.network.useSystemName",
               "settingsTab.network.networkOptions.all",
               "settingsTab.network.networkOptions.filtered",
               "tray.closeWindows",
               "web.enterPin",
               "web.invalidPin",
               "web.tooManyAttempts",
               "dialogs.pin.title",
           });
     },
     ptPtTexts},
    {"ru", AppLocale::ru, true, [] { return test::versionRowsAndChatLeftToEnglish(); }, ruTexts},
    {"th", AppLocale::th, true,
     [] {
       // Six single keys besides the interface page. The braces become a temporary set for the
       // second parameter of with(), so the order in which they are written has no meaning.
       return with(
           with(without(test::versionRowsAndChatLeftToEnglish(), kOwnAliasLists), interfaceKeys()),
           {"settingsTab.general.saveWindowPlacementWindows", "settingsTab.network.network",
            "settingsTab.network.useSystemName", "settingsTab.network.networkOptions.all",
            "settingsTab.network.networkOptions.filtered", "tray.closeWindows"});
     },
     thTexts},
    {"tr", AppLocale::tr, true,
     [] {
       // Just one key of the interface page is absent in Turkish, so interfaceKeys() would add too
       // many. The single path is given instead.
       return with(test::versionRowsAndChatLeftToEnglish(),
                   {"settingsTab.network.networkOptions.filtered", "networkInterfacesPage.info"});
     },
     trTexts},
    {"uk", AppLocale::uk, true, [] { return test::chatAndShortMessagesLeftToEnglish(); }, ukTexts},
    {"ur", AppLocale::ur, true,
     [] {
       // Written out instead of using kNetworkRows, as Urdu leaves the system name row to English
       // in addition to those three.
       return with(with(test::versionRowsAndChatLeftToEnglish(), interfaceKeys()),
                   {"settingsTab.network.network", "settingsTab.network.useSystemName",
                    "settingsTab.network.networkOptions.all",
                    "settingsTab.network.networkOptions.filtered"});
     },
     urTexts},
    {"vi", AppLocale::vi, true,
     [] {
       // The same three parts as for Japanese. Vietnamese keeps the alias keys in the set too, so
       // its aliases are checked against the English words.
       return with(with(test::versionRowsAndChatLeftToEnglish(), interfaceKeys()), kNetworkRows);
     },
     viTexts},
    {"zh_cn", AppLocale::zhCn, true,
     []() -> std::set<std::string> {
       // Nine keys in full, because the common set would be mostly wrong for a table that
       // translates the chat. The lambda names its return type, since a braced list alone does not
       // tell it to build a set. Five of the keys are links whose target Chinese translates, so
       // they are absent here and still read Chinese.
       return {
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
     },
     zhCnTexts},
    {"zh_hk", AppLocale::zhHk, true,
     [] {
       // Seven keys are links in this table, yet none of them appears in the set: an entry of kind
       // link is an entry, and just absent ones are collected.
       return with(with(test::versionRowsAndChatLeftToEnglish(), interfaceKeys()), kNetworkRows);
     },
     zhHkTexts},
    {"zh_tw", AppLocale::zhTw, true, [] { return test::versionRowsAndChatLeftToEnglish(); },
     zhTwTexts},
};

// Carries the row for the current locale. It needs no set-up of its own, because table() keeps the
// built tables between tests.
class LocaleTextsTest : public ::testing::TestWithParam<Locale> {};

// Reads a pinned place of an alias list. Returns a reference into the list, so the caller has to
// keep the list alive while it compares, as the alias test does with its local copies.
const std::string& at(const std::vector<std::string>& list, std::size_t index) {
  // With 38 entries kLast leads to index 37. For an empty list the subtraction wraps to a huge
  // number, and at() then throws instead of reading past the end.
  return list.at(index == kLast ? list.size() - 1 : index);
}

// Looks at fallback from two sides. The raw table says which keys have no entry, and the getters
// show what such a key reads as. Both are needed: a key can be absent and still read in the
// locale's language when the English link behind it leads to a translated text.
TEST_P(LocaleTextsTest, LeavesItsListedKeysToEnglish) {
  const Locale& l = GetParam();
  // An exact comparison of sets. Translating a listed key therefore needs a change to the locale's
  // row, which keeps the list of untranslated texts up to date. Keys of the screen sections are
  // filtered out on both sides by the coverage helpers.
  EXPECT_EQ(test::keysLeftToEnglish(l.locale), l.leftToEnglish());
  // The expectations are built from the finished table, once per test. The copies inside x do not
  // depend on the table afterwards.
  const LocaleTexts x = l.texts(table(l));
  for (const TextCase& c : x.englishTexts) EXPECT_EQ(c.got, c.expected);
  // Tells "not stated" from "none allowed". Without this test an unset optional would be read in
  // the comparison, which has undefined behaviour.
  if (x.ownTextsEqualToEnglish) {
    EXPECT_EQ(test::ownTextsEqualToEnglish(l.locale), *x.ownTextsEqualToEnglish);
  }
  // The tables are indexed by the numeric value of the locale, so the enum and the array must keep
  // the same order.
  const i18n::LocaleTable& own = *i18n::kLocaleTables[static_cast<int>(l.locale)];
  for (const Link& link : x.links) {
    // Reads the entry as stored. The key's numeric value is its index, in the same way as for the
    // locale.
    const i18n::TableEntry& entry = own.entries[static_cast<int>(link.key)];
    // The kind is checked before the target because the target has a meaning just for links. Both
    // are EXPECT, so a wrong kind is followed by the second message and the loop goes on to the
    // next link.
    EXPECT_EQ(entry.kind, i18n::EntryKind::link) << keyPath(link.key);
    EXPECT_EQ(entry.link, link.target) << keyPath(link.key);
  }
}

// Covers the wording itself, with the table built as at start-up. Everything is compared as bytes,
// so similar quotation marks, colons or blanks do not count as equal.
TEST_P(LocaleTextsTest, QuotedTextsAreByteExact) {
  // Building x already calls the getters, with the sample arguments written in the locale's
  // function. The loops below merely compare the stored results.
  const LocaleTexts x = GetParam().texts(table(GetParam()));
  for (const TextCase& c : x.texts) EXPECT_EQ(c.got, c.expected);
  // Compares two readings of the same table. A failure prints both wordings but not the keys, so
  // look the text up in the locale's sameTexts list.
  for (const TextCase& c : x.sameTexts) EXPECT_EQ(c.got, c.expected);
  // Reported when the two are equal. This mostly means that a link or an entry is gone and the
  // text now comes from English.
  for (const TextCase& c : x.differentTexts) EXPECT_NE(c.got, c.expected);
}

// Separates the choice of the plural form from the texts. The same count can be put to two tables
// of one locale, one with the start-up resolver and one without, so a difference between them
// comes from the resolver and not from the wording.
TEST_P(LocaleTextsTest, ReceiveSubtitleTakesItsFormByTheInstalledRule) {
  const Locale& l = GetParam();
  const Translations& t = table(l);
  const LocaleTexts x = l.texts(t);
  // Checks the table that was actually built, so a locale for which no default resolver exists
  // would show here. For German the expected value is false.
  EXPECT_EQ(static_cast<bool>(t.meta().cardinalResolver), l.installsCardinalRule);
  // The count is added to the message because a wrong form often prints no number, as with the
  // singular texts, and the failing case could not be told from the output.
  for (const Subtitle& s : x.subtitles) EXPECT_EQ(t.receivePage.subTitle(s.n), s.expected) << s.n;
  // Built from the locale alone and local to this test, apart from the shared tables, so it cannot
  // affect the other tests.
  const Translations bare(l.locale);
  // Runs through nothing for a locale without such expectations; the bare table is then just
  // checked for overrides. For Russian it asks for 21 and expects the singular, where the table
  // above gives the counted form.
  for (const Subtitle& s : x.bareSubtitles) {
    EXPECT_EQ(bare.receivePage.subTitle(s.n), s.expected) << s.n;
  }
  EXPECT_TRUE(bare.meta().overrides.empty());
}

// Follows the alias words from the table to the check that uses them: first the lists, then the
// number of different aliases, then the collected texts, and finally single aliases. An earlier
// failure usually explains the later ones.
TEST_P(LocaleTextsTest, AliasCheckKnowsTheListsOfItsTable) {
  const Locale& l = GetParam();
  const Translations& t = table(l);
  const LocaleTexts x = l.texts(t);
  // Keeps the list in a local, so the references that at() returns stay valid during the
  // comparisons.
  const std::vector<std::string> adjectives = t.aliasGenerator.adjectives();
  const std::vector<std::string> fruits = t.aliasGenerator.fruits();
  // Stops this locale's test at a wrong size. The places below are pinned for a list of the stated
  // length, and with a shorter one at() could throw before anything useful is reported.
  ASSERT_EQ(adjectives.size(), x.adjectiveCount);
  ASSERT_EQ(fruits.size(), x.fruitCount);
  // Repeated words are pinned at each of their places, as with the four equal adjectives in
  // Bengali, so removing a repeat shifts the later ones and shows here as well.
  for (const ListItem& item : x.adjectives) EXPECT_EQ(at(adjectives, item.index), item.text);
  for (const ListItem& item : x.fruits) EXPECT_EQ(at(fruits, item.index), item.text);
  // Done for Arabic and Persian, whose functions give a number. The loops build every pair, 38 x
  // 26 = 988 strings, and the set drops the equal ones.
  if (x.distinctAliases) {
    std::set<std::string> aliases;
    for (const std::string& adjective : adjectives) {
      for (const std::string& fruit : fruits) {
        // Goes through the locale's own pattern, so the order of the words and what stands between
        // them are part of each alias. Joining the words by hand would count pairs but not what
        // users can get.
        aliases.insert(t.aliasGenerator.combination(adjective, fruit));
      }
    }
    // Equal words give equal aliases: 32 different adjectives with 26 fruits make the 832 expected
    // for Arabic. A corrected repeat changes this number by 26 for each new word.
    EXPECT_EQ(aliases.size(), *x.distinctAliases);
  }
  // From here on the check sees what the app hands over and no longer the table. The result is a
  // separate value, so its lists have to be measured again.
  const AliasGeneratorTexts texts = aliasGeneratorTexts(t);
  // Repeats must survive the hand-over: a collection that dropped equal words would give fewer
  // entries than the list in the table, for instance fewer than 38 in Bengali.
  EXPECT_EQ(texts.adjectives.size(), x.adjectiveCount);
  EXPECT_EQ(texts.fruits.size(), x.fruitCount);
  for (const AliasCase& c : x.aliases) {
    // Tests both outcomes. A refused alias such as the swapped pair shows that the check compares
    // with whole generated aliases, not with single words found anywhere in the text.
    EXPECT_EQ(looksLikeGeneratedRandomAlias(c.alias, texts), c.generated) << c.alias;
  }
}

// Runs the four tests above for each of the 25 rows, 100 cases in total. ValuesIn copies the rows,
// which is cheap since a row holds a name, flags and function pointers, not the texts.
INSTANTIATE_TEST_SUITE_P(Locales, LocaleTextsTest, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<Locale>& info) {
                           // Gives names such as ".../pt_br", so one locale can be picked with a
                           // test filter. GoogleTest accepts letters, digits and underscores here,
                           // which the names in the rows keep to.
                           return std::string(info.param.name);
                         });

#undef ZWNJ

}  // namespace
}  // namespace zt::app::locale_texts
