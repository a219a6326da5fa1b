/*
 * Pins the Indonesian table: its English fallbacks, exact texts, keys that agree or must differ,
 * plural choice and alias recognition. The tests take a shared table from id() and only read it,
 * so none depends on another having run. Exact wording is quoted in one test, while the pair test
 * compares keys with each other and leaves the wording open. Aliases remain English in this
 * language, so the recognizer is expected to accept an English name and refuse an Indonesian one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::id_texts {
namespace {

// Being a function-local static, the table is built when a test first asks for it, and the
// returned reference stays valid for the rest of the run.
const Translations& id() {
  static const Translations table(AppLocale::id, {}, defaultCardinalResolver(AppLocale::id));
  return table;
}

TEST(IdTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  // A newly translated key makes this fail just as a missing one does, so the shared expectation
  // has to follow the translations.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::id), test::versionRowsAndChatLeftToEnglish());
  EXPECT_EQ(id().apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(id().chatUi.searchChats(), "Search chats");
  // The version is inserted by the getter even though the surrounding label is the English one.
  EXPECT_EQ(id().settingsTab.other.versionLabel("2.1"), "Version: 2.1");
}

TEST(IdTextsTest, QuotedTextsAreByteExact) {
  const Translations& i = id();
  struct Case {
    std::string got;
    std::string expected;
  };
  // Different keys may hold the same word without being compared elsewhere: the titles of the
  // receive options and of the send selection both read "Pilihan", and finished and done both read
  // "Selesai". Each is quoted separately, so one can be reworded later by changing only its own
  // row. The language name is expected in English, as "Indonesian".
  const std::vector<Case> cases = {
      {std::string(i.appName()), "Zentrove"},
      {std::string(i.locale()), "Indonesian"},
      {std::string(i.aboutPage.title()), "Tentang Zentrove"},
      {std::string(i.receiveOptionsPage.appDirectory()), "(folder Zentrove)"},
      {std::string(i.settingsTab.receive.downloads()), "(Unduhan)"},
      {std::string(i.settingsTab.general.showInContextMenu()),
       "Tampilkan Zentrove di menu konteks"},
      {std::string(i.networkInterfacesPage.info()),
       "Secara default, Zentrove menggunakan semua antarmuka jaringan yang tersedia. Anda dapat "
       "mengecualikan jaringan yang tidak diinginkan di sini. Anda perlu memulai ulang server "
       "untuk "
       "menerapkan perubahan."},
      {std::string(i.settingsTab.network.portWarning()),
       "Anda mungkin tidak terdeteksi oleh perangkat lain karena menggunakan porta kustom. "
       "(bawaan: 51516)"},
      {std::string(i.settingsTab.network.multicastGroupWarning()),
       "Anda mungkin tidak terdeteksi oleh perangkat lain karena menggunakan alamat multicast "
       "khusus. (bawaan: 224.0.0.167)"},
      {std::string(i.settingsTab.general.brightnessOptions.dark()), "Gelap"},
      {std::string(i.settingsTab.general.brightnessOptions.light()), "Terang"},
      {std::string(i.settingsTab.general.brightnessOptions.system()), "Sistem"},
      {std::string(i.settingsTab.general.languageOptions.system()), "Sistem"},
      {std::string(i.settingsTab.network.networkOptions.all()), "Semua"},
      {std::string(i.settingsTab.network.networkOptions.filtered()), "Tersaring"},
      {i.apkPickerPage.apps(3), "3 Aplikasi"},
      {i.dialogs.cannotOpenFile.content("x.txt"),
       "Tidak dapat membuka \"x.txt\". Apakah berkas ini telah dipindahkan, berganti nama, atau "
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
  };
  // A mismatch is reported with both strings and the loop goes on to the remaining rows.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(IdTextsTest, KeysSharingATextAgree) {
  const Translations& i = id();
  // Only views are stored, which works as long as the getters return text held by the long-lived
  // table and not a temporary string.
  struct Pair {
    std::string_view key;
    std::string_view same;
  };
  // Several keys can meet in one text: sendTab.picker.file and general.files are both compared
  // with web.files, so a change to any of the three alone fails.
  const std::vector<Pair> pairs = {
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
  };
  for (const Pair& p : pairs) EXPECT_EQ(p.key, p.same);
  // These two confirm labels have different wording in Indonesian. The check keeps them from being
  // merged into one shared text.
  EXPECT_NE(i.general.confirm(), i.assetPicker.confirm());
}

TEST(IdTextsTest, ReceiveSubtitleAndAliasCheck) {
  // The noun "berkas" is the same for every count. Choosing the form for 1 still matters, since it
  // replaces the digit with "sebuah".
  EXPECT_EQ(id().receivePage.subTitle(0), "ingin mengirimi Anda 0 berkas");
  EXPECT_EQ(id().receivePage.subTitle(1), "ingin mengirimi Anda sebuah berkas");
  EXPECT_EQ(id().receivePage.subTitle(2), "ingin mengirimi Anda 2 berkas");
  // This table is built from the locale alone, so it shows that the language starts with no
  // overrides of its own.
  EXPECT_TRUE(Translations(AppLocale::id).meta().overrides.empty());
  const AliasGeneratorTexts texts = aliasGeneratorTexts(id());
  // The recognizer works from words taken out of the given table, and here those are English.
  // "Mangga Lucu" therefore counts as a name that someone chose.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", texts));
  EXPECT_FALSE(looksLikeGeneratedRandomAlias("Mangga Lucu", texts));
}

}  // namespace
}  // namespace zt::app::id_texts
