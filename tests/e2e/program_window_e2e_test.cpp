// The program's own window driven as a user drives it, with the real root, watchers and
// bridges over the program's core (RunningProgram): what shows above what, what the keys do.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "app/pages/mobile/mobile_shell_page.h"
#include "app/pages/settings/settings_pages.h"
#include "app/pages/settings/settings_tab.h"
#include "app/provider/locale/app_locale.h"
#include "app/provider/locale/locale_settings.h"
#include "tests/e2e/program_window/look_check.h"
#include "tests/e2e/program_window/running_program.h"
#include "tests/support/qt_test_application.h"
#include "tests/support/screenshot.h"

namespace zt::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new QtApplicationEnvironment("zt_e2e_program_window_tests"));

template <typename T = QWidget>
T* shown(QWidget& in, const char* name) {
  for (T* w : in.findChildren<T*>(QString::fromLatin1(name)))
    if (w->isVisible()) return w;
  return nullptr;
}

app::SettingsTab* openSettingsFromTheRail(RunningProgram& program) {
  auto* button = shown<QAbstractButton>(program.window(), "railSettings");
  if (!button) return nullptr;
  button->click();
  app::SettingsTab* tab = nullptr;
  pumpUntil([&] { return (tab = shown<app::SettingsTab>(program.window(), "settingsTab")); });
  return tab;
}

// The settings screen lies over the view; what the program tells meanwhile (here the notice
// that the advanced pane is unlocked) must show above it, and Escape closes it.
TEST(ProgramWindowTest, SnackBarsShowAboveTheSettingsScreenAndEscapeClosesIt) {
  RunningProgram program;
  program.window().resize(1000, 700);
  app::SettingsTab* settings = openSettingsFromTheRail(program);
  ASSERT_NE(settings, nullptr);
  settings->selectPane(app::SettingsPane::about);
  QCoreApplication::processEvents();
  auto* version = shown<QAbstractButton>(*settings, "versionButton");
  ASSERT_NE(version, nullptr);
  for (int i = 0; i < app::kSettingsUnlockTaps; ++i) version->click();

  QLabel* bar = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (bar = shown<QLabel>(program.window(), "snackBar")); }));
  saveScreenshot(program.window(), "settings_with_snack_bar.png");
  const QPoint middle = bar->mapTo(&program.window(), bar->rect().center());
  EXPECT_EQ(program.window().childAt(middle), bar)
      << "the snack bar is drawn beneath the settings screen";

  QTest::keyClick(
      program.window().focusWidget() ? program.window().focusWidget() : &program.window(),
      Qt::Key_Escape);
  EXPECT_TRUE(pumpUntil([&] { return !shown<app::SettingsTab>(program.window(), "settingsTab"); }))
      << "Escape left the settings screen open";
}

// Files given when the program starts come up with the window and the choice of the device
// that gets them (they sat in a send selection that no screen showed).
TEST(ProgramWindowTest, FilesGivenAtTheStartComeUpWithAChoiceOfDevice) {
  TempFolder folder;
  const std::filesystem::path file = folder.path() / "report.txt";
  writeText(file, "quarterly numbers");
  RunningProgram program(nlohmann::json::object(), {file.string()});
  QDialog* prompt = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    return (prompt = shown<QDialog>(program.window(), "handedOverFiles"));
  })) << "the files never came up";
  EXPECT_TRUE(
      shown<QLabel>(*prompt, "handedOverNames")->text().contains(QStringLiteral("report.txt")));
  auto* devices = prompt->findChild<QListWidget*>(QStringLiteral("handedOverDevices"));
  ASSERT_EQ(devices->count(), 1);
  EXPECT_EQ(devices->item(0)->text(), QStringLiteral("No online contacts"));  // discovery is off
  EXPECT_FALSE(prompt->findChild<QPushButton*>(QStringLiteral("sendHandedOver"))->isEnabled());
  saveScreenshot(*prompt, "handed_over_files.png");
  prompt->reject();
  EXPECT_TRUE(pumpUntil([&] { return !shown<QDialog>(program.window(), "handedOverFiles"); }));
}

// A text from a peer the program has not met, as a peer's prepare-upload carries it, to a
// program serving plain HTTP.
void receiveText(const RunningProgram& program, const std::string& alias, const std::string& text) {
  const nlohmann::json offer = {{"info",
                                 {{"alias", alias},
                                  {"version", "2.1"},
                                  {"deviceModel", "Linux"},
                                  {"deviceType", "desktop"},
                                  {"fingerprint", "PEER-" + alias},
                                  {"port", 53317},
                                  {"protocol", "http"},
                                  {"download", false}}},
                                {"files",
                                 {{"t1",
                                   {{"id", "t1"},
                                    {"fileName", "m.txt"},
                                    {"size", text.size()},
                                    {"fileType", "text/plain"},
                                    {"preview", text}}}}}};
  const std::string command =
      "curl -s -f -o /dev/null -H 'Content-Type: application/json' --data '" + offer.dump() +
      "' http://127.0.0.1:" + std::to_string(program.port()) + "/api/zentrove/v2/prepare-upload";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

void chooseTheme(app::SettingsTab& settings, app::ThemeMode mode) {
  settings.selectPane(app::SettingsPane::general);
  QCoreApplication::processEvents();
  auto* box = shown<QComboBox>(settings, "themeBox");
  ASSERT_NE(box, nullptr);
  int index = -1;
  for (int i = 0; i < box->count(); ++i)
    if (box->itemData(i).toInt() == int(mode)) index = i;
  ASSERT_GE(index, 0);
  box->setCurrentIndex(index);
  emit box->activated(index);
}

void chooseLanguage(app::SettingsTab& settings, app::AppLocale locale) {
  settings.selectPane(app::SettingsPane::general);
  QCoreApplication::processEvents();
  auto* open = shown<QAbstractButton>(settings, "languageButton");
  ASSERT_NE(open, nullptr);
  open->click();
  app::LanguagePage* page = nullptr;
  ASSERT_TRUE(
      pumpUntil([&] { return (page = shown<app::LanguagePage>(settings, "languagePage")); }));
  page->choose(locale);
  settings.popPage();
}

// Every text on top in the window reads at 3:1 or better, and none is English where the
// language's table has its own text.
void expectReadable(QWidget& window, const std::string& locale, const char* screen) {
  pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  // What the program's loop deletes after a screen closes; pumping alone leaves it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const std::set<std::string> english =
      locale == "en" ? std::set<std::string>{} : translatedEnglishTexts(locale);
  for (const ShownText& shownText : shownTexts(window)) {
    EXPECT_GE(shownText.contrast, 3.0)
        << screen << ": \"" << shownText.text.toStdString() << "\" ("
        << shownText.where.toStdString() << ") at " << shownText.contrast << ":1";
    EXPECT_FALSE(english.contains(shownText.text.toStdString()))
        << screen << ": \"" << shownText.text.toStdString() << "\" ("
        << shownText.where.toStdString() << ") is still English in " << locale;
  }
}

// Theme and language chosen in the settings screen reach what is open: the settings screen
// itself, the wide shell with a conversation and its bubbles under it, and the narrow shell.
TEST(ProgramWindowTest, ThemeAndLanguageReachTheOpenScreens) {
  // Plain HTTP: the peer's texts then need no client certificate for its fingerprint.
  RunningProgram program(
      nlohmann::json{{"zentrovezt_theme", "light"}, {"zentrovezt_https", false}});
  QWidget& window = program.window();
  window.resize(1000, 700);
  receiveText(program, "Pear", "hello from the pear");
  auto* list = shown<QAbstractItemView>(window, "conversationList");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return list->model() && list->model()->rowCount() > 0; }));
  list->setCurrentIndex(list->model()->index(0, 0));
  emit list->clicked(list->model()->index(0, 0));
  ASSERT_TRUE(pumpUntil([&] { return shown<QWidget>(window, "conversationPane"); }));

  struct Step {
    bool narrow;
    app::ThemeMode theme;
    app::AppLocale locale;
    const char* tag;
  };
  for (const Step& step : {Step{false, app::ThemeMode::dark, app::AppLocale::zhCn, "zh-CN"},
                           Step{true, app::ThemeMode::light, app::AppLocale::zhCn, "zh-CN"},
                           Step{true, app::ThemeMode::dark, app::AppLocale::en, "en"},
                           Step{false, app::ThemeMode::light, app::AppLocale::en, "en"},
                           Step{false, app::ThemeMode::dark, app::AppLocale::ar, "ar"},
                           Step{true, app::ThemeMode::light, app::AppLocale::ar, "ar"}}) {
    const std::string name = std::string(step.narrow ? "narrow_" : "wide_") +
                             (step.theme == app::ThemeMode::dark ? "dark_" : "light_") + step.tag;
    SCOPED_TRACE(name);
    window.resize(step.narrow ? 600 : 1000, 700);
    pumpUntil([&] { return false; }, std::chrono::milliseconds(200));
    app::SettingsTab* settings = nullptr;
    if (step.narrow) {
      auto* shell = window.findChild<app::MobileShellPage*>();
      ASSERT_NE(shell, nullptr);
      shell->openSettings();
      pumpUntil([&] { return (settings = shown<app::SettingsTab>(window, "settingsTab")); });
    } else {
      settings = openSettingsFromTheRail(program);
    }
    ASSERT_NE(settings, nullptr);
    chooseTheme(*settings, step.theme);
    chooseLanguage(*settings, step.locale);
    // Both are stored on the program's loop first; the screens follow once they are.
    ASSERT_TRUE(pumpUntil([&] {
      const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
      return app::LocaleSettings::instance().currentLocale() == step.locale &&
             dark == (step.theme == app::ThemeMode::dark);
    }));
    expectReadable(window, step.tag, "settings");
    saveScreenshot(window, (name + "_settings.png").c_str());
    ASSERT_TRUE(program.root()->popPage()) << "the settings screen did not leave";
    expectReadable(window, step.tag, "shell");
    if (auto* messages = shown<QAbstractItemView>(window, "messageList")) {
      // The list's own background, below its last row.
      const QImage list = messages->grab().toImage();
      const QColor background = list.pixelColor(list.width() / 2, list.height() - 4);
      EXPECT_EQ(background.lightness() < 128, step.theme == app::ThemeMode::dark)
          << "the message list is " << background.name().toStdString();
    }
    saveScreenshot(window, (name + "_shell.png").c_str());
  }
}

}  // namespace
}  // namespace zt::testing
