/*
 * Checks the Ukrainian text table: which keys fall back to English, the exact wording of selected
 * texts, and how the file-count sentence chooses between singular and plural. The tests read one
 * shared table, built on first use with the default plural resolver installed. The last test also
 * builds a table without that resolver, because the two disagree about a count such as 21.
 * Expectations are non-fatal, so one mismatch does not hide the later ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::uk_texts {
namespace {

// Built on the first call and kept until the program ends, so the reference, and views read
// through it, stay valid across tests. The third argument installs the plural resolver; a table
// built from the locale alone counts differently.
const Translations& uk() {
  static const Translations table(AppLocale::uk, {}, defaultCardinalResolver(AppLocale::uk));
  return table;
}

TEST(UkTextsTest, LeavesTheChatCallsShortMessagesAndVersionRowsToEnglish) {
  // The two sets must match exactly: a key that gains a translation fails here just as a key that
  // loses one does, so the helper's list has to change together with the table.
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::uk), test::chatAndShortMessagesLeftToEnglish());
  EXPECT_EQ(uk().general.shortMessages.networkFailed(), "Network error");
  EXPECT_EQ(uk().chatUi.send(), "Send");
  // The argument lands inside the English sentence, so the fallback also covers texts that take
  // parameters.
  EXPECT_EQ(uk().settingsTab.other.versionLabel("1.5"), "Version: 1.5");
}

TEST(UkTextsTest, QuotedTextsAreByteExact) {
  const Translations& u = uk();
  struct Case {
    // An owned string, so the same list can hold plain getters, wrapped in std::string, and texts
    // built from arguments.
    std::string got;
    std::string expected;
  };
  // Adjacent literals are joined by the compiler, so a space at the end of a piece belongs to the
  // expected text. The speed text adds "/s" itself: "2 MB" becomes "2 MB/s". The last two rows
  // compare one getter with another, so they prove equal wording but not what the wording is.
  const std::vector<Case> cases = {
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
       "Інші пристрої можуть вас не знайти, оскільки ви використовуєте інший, власний порт. "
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
  };
  // A failure prints both strings but not the key, so look up the row by its expected text.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(UkTextsTest, OnlyOneTakesTheSingularWithTheInstalledRule) {
  struct Case {
    std::int64_t n;
    std::string expected;
  };
  // The plural text carries the number and the singular does not. With the resolver 21 must give
  // "21 файли (-ів)", since the singular would announce a single file.
  const std::vector<Case> cases = {
      {0, "хоче надіслати вам 0 файли (-ів)"},   {1, "хоче надіслати вам файл"},
      {2, "хоче надіслати вам 2 файли (-ів)"},   {5, "хоче надіслати вам 5 файли (-ів)"},
      {11, "хоче надіслати вам 11 файли (-ів)"}, {21, "хоче надіслати вам 21 файли (-ів)"},
  };
  for (const Case& c : cases) EXPECT_EQ(uk().receivePage.subTitle(c.n), c.expected) << c.n;
  // With the locale alone, the built-in rule puts 21 in the singular form and the count disappears
  // from the sentence.
  const Translations bare(AppLocale::uk);
  EXPECT_EQ(bare.receivePage.subTitle(21), "хоче надіслати вам файл");
  EXPECT_TRUE(bare.meta().overrides.empty());
  // The alias texts of the Ukrainian table still recognise an English adjective and fruit pair.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(uk())));
}

}  // namespace
}  // namespace zt::app::uk_texts
