/*
 * Checks the Russian texts, with most weight on plurals, where the installed rule and the
 * language's own disagree. The shared table is built with the default cardinal resolver; the last
 * test also builds one without it, to show the different result for the same count. The other
 * tests fix which keys stay in English and compare chosen texts byte for byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/provider/locale/alias_texts.h"
#include "app/provider/locale/plural_rules.h"
#include "app/provider/locale/translations.h"
#include "tests/unit/app/i18n/locale_coverage.h"

// A named namespace keeps these helpers apart from other tests in a unity build.
namespace zt::app::ru_texts {
namespace {

// Tests that go through this table see the installed plural rule, not the Russian one. It is built
// on the first call and is never changed afterwards.
const Translations& ru() {
  static const Translations table(AppLocale::ru, {}, defaultCardinalResolver(AppLocale::ru));
  return table;
}

// The shared key set is used as it stands. The alias keys that some locales remove from it stay
// in, so Russian uses the English word lists.
TEST(RuTextsTest, LeavesTheVersionRowsAndMostOfTheChatToEnglish) {
  EXPECT_EQ(test::keysLeftToEnglish(AppLocale::ru), test::versionRowsAndChatLeftToEnglish());
  EXPECT_EQ(ru().apkPickerPage.selectMultipleApps(), "Select multiple apps");
  EXPECT_EQ(ru().chatUi.send(), "Send");
  EXPECT_EQ(ru().settingsTab.other.versionLabel("5.0"), "Version: 5.0");
}

TEST(RuTextsTest, QuotedTextsAreByteExact) {
  const Translations& r = ru();
  struct Case {
    std::string got;
    std::string expected;
  };
  // The two warnings keep the English word "default" inside Russian text, and the rows hold them
  // to exactly that. The chatUi.typeMessage row takes its expected value from another getter, so
  // it checks that the two agree and fixes no wording.
  const std::vector<Case> cases = {
      {std::string(r.appName()), "Zentrove"},
      {std::string(r.locale()), "Русский"},
      {std::string(r.aboutPage.title()), "О Zentrove"},
      {std::string(r.receiveOptionsPage.appDirectory()), "(Папка Zentrove)"},
      {std::string(r.settingsTab.receive.downloads()), "(Загрузки)"},
      {std::string(r.settingsTab.general.showInContextMenu()),
       "Отображать Zentrove в контекстном меню"},
      {std::string(r.networkInterfacesPage.info()),
       "По умолчанию, Zentrove использует все доступные сетевые интерфейсы. Вы можете исключить "
       "нежелательные сети здесь. Необходимо перезапустить сервер для применения изменений."},
      {std::string(r.settingsTab.network.portWarning()),
       "Другие устройства могут вас не найти, поскольку вы используете другой, собственный порт. "
       "(default: 51516)"},
      {std::string(r.settingsTab.network.multicastGroupWarning()),
       "Другие устройства могут вас не найти, поскольку вы используете другой, собственный адрес "
       "мультивещания. (default: 224.0.0.167)"},
      {r.apkPickerPage.apps(7), "7 приложений"},
      {r.dialogs.cannotOpenFile.content("n.txt"),
       "Не удалось открыть \"n.txt\". Возможно, этот файл был перемещен, переименован или удален?"},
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
  };
  // The printed strings identify a failing row, and the remaining rows still run.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
  // From here on pairs of keys are compared with each other. A new wording passes as long as both
  // sides of a pair get it.
  EXPECT_EQ(r.settingsTab.title(), r.general.settings());
  EXPECT_EQ(r.dialogs.profileEditor.imageTypeLabel(), r.assetPicker.sTypeImageLabel());
  EXPECT_EQ(r.web.enterPin(), r.dialogs.pin.title());
  EXPECT_EQ(r.dialogs.errorDialog.title(), r.general.error());
  EXPECT_EQ(r.web.waiting(), r.sendPage.waiting());
  EXPECT_EQ(r.receiveOptionsPage.destination(), r.settingsTab.receive.destination());
}

// Under the installed rule 2, 5 and 21 share one form with 0, although Russian grammar puts 2, 5
// and 21 in three different categories. That is why the expected text carries both endings, "файлы
// (-ов)".
TEST(RuTextsTest, OnlyOneTakesTheSingularWithTheInstalledRule) {
  struct Case {
    std::int64_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "хочет отправить вам 0 файлы (-ов)"},   {1, "хочет отправить вам файл"},
      {2, "хочет отправить вам 2 файлы (-ов)"},   {5, "хочет отправить вам 5 файлы (-ов)"},
      {21, "хочет отправить вам 21 файлы (-ов)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ru().receivePage.subTitle(c.n), c.expected) << c.n;
  // The Russian rule itself, for a root built without the resolver, reads 21 as singular.
  const Translations bare(AppLocale::ru);
  // 21 ends in 1 but not in 11, so the Russian rule calls it singular. The singular text has no
  // place for the number, so the count disappears from the result.
  EXPECT_EQ(bare.receivePage.subTitle(21), "хочет отправить вам файл");
  EXPECT_TRUE(bare.meta().overrides.empty());
  // With no alias words of its own, the Russian table accepts an English alias, where locales with
  // their own lists refuse it.
  EXPECT_TRUE(looksLikeGeneratedRandomAlias("Cute Mango", aliasGeneratorTexts(ru())));
}

}  // namespace
}  // namespace zt::app::ru_texts
