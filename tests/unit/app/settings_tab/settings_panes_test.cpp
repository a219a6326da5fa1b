// The panes and pages writing the settings: what is stored in the settings file after each
// step, and what the screens show for it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/pages/settings/settings_input_rules.h"
#include "app/pages/settings/settings_pages.h"
#include "app/pages/settings/settings_rows.h"
#include "app/pages/settings/settings_tab.h"
#include "tests/unit/app/settings_tab/settings_tab_fixture.h"

namespace zt::app {
namespace {

using Json = nlohmann::ordered_json;

// One typed text with the verdict expected from each of the three field rules. Each text is put to
// all three, so a row also fixes that a valid port is no multicast group and the other way round.
struct FieldCase {
  const char* text;
  bool port;
  bool timeout;
  bool multicast;
};

TEST(SettingsInputRulesTest, AcceptOnlyValuesTheWorkersCanUse) {
  const FieldCase cases[] = {
      {"51516", true, true, false},
      {"1", true, true, false},
      {"65535", true, true, false},
      {"0", false, false, false},
      {"65536", false, true, false},
      {"70000", false, true, false},
      {"", false, false, false},
      {" 5151", false, false, false},
      {"51a", false, false, false},
      {"-5", false, false, false},
      {"224.0.0.167", false, false, true},
      {"239.255.255.255", false, false, true},
      {"224.0.0.167 ", false, false, false},
      {"223.255.255.255", false, false, false},
      {"240.0.0.1", false, false, false},
      {"224.0.0", false, false, false},
      {"224.0.0.256", false, false, false},
      {"ff02::1", false, false, false},
  };
  for (const FieldCase& c : cases) {
    // The three expectations below are the same lines for each row, so a failure has to carry the
    // row's text to be traceable.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsePortField(c.text).has_value(), c.port);
    EXPECT_EQ(parseTimeoutField(c.text).has_value(), c.timeout);
    EXPECT_EQ(isMulticastGroupField(c.text), c.multicast);
  }
  // The loop only asks whether a value came back; this checks the number itself.
  EXPECT_EQ(parsePortField("51516"), 51516);
}

// open() has to run before openTab(), which builds the tab on the bridge that open() makes.
// Widgets are looked up in the pane on show, so a test fetches its pointers after openTab().
class SettingsPanesTest : public testing::SettingsTabFixture {
 protected:
  void openTab(SettingsPane pane) {
    tab = std::make_unique<SettingsTab>(*bridge, nullptr);
    tab->resize(1200, 900);
    tab->showEncryptionNotice = [this] { ++notices; };
    // Selecting Advanced on a locked tab shows General instead, so the unlocking taps come before
    // selectPane().
    if (pane == SettingsPane::advanced)
      for (int i = 0; i < kSettingsUnlockTaps; ++i) tab->handleVersionTap();
    tab->selectPane(pane);
  }
  template <typename W>
  W* find(const char* name) {
    // Both the object name and the type have to match, else the result is null.
    return tab->paneContent()->findChild<W*>(QString::fromLatin1(name));
  }
  TextFieldTv* field(const char* name) { return find<TextFieldTv>(name); }
  // One edit, as typing or pasting makes it.
  void replaceText(TextFieldTv* f, const QString& text) {
    // With the old text selected, insert() swaps it for the new one as a single edit, so the field
    // does not pass through an empty text. Inserting an empty string just deletes the selection,
    // which is how a test clears a field.
    f->edit()->selectAll();
    f->edit()->insert(text);
    settle();
  }
  void type(TextFieldTv* f, const QString& text) {
    // end(false) drops the selection and puts the cursor last, so the text is appended: "5151" and
    // then "6" gives "51516".
    f->edit()->end(false);
    f->edit()->insert(text);
    settle();
  }
  // Asks for the widget's own hidden flag. openTab() never shows the tab, so isVisible() would be
  // false for these widgets whatever the pane decided.
  bool shown(QWidget* w) { return !w->isHidden(); }

  std::unique_ptr<SettingsTab> tab;
  // Counts the calls that would have opened the encryption notice.
  int notices = 0;
};

TEST_F(SettingsPanesTest, PortFieldStoresEachValidPortAndNothingElse) {
  open();
  openTab(SettingsPane::advanced);
  TextFieldTv* port = field("portField");
  auto* warning = find<QLabel>("portWarning");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->edit()->text(), "51516");
  EXPECT_FALSE(shown(warning));

  // "5151" is a port in its own right, so the half-typed number is stored at once. The warning is
  // separate from the error: it marks a valid port other than 51516.
  replaceText(port, "5151");
  EXPECT_EQ(fileMembers()["zt_port"], 5151);
  EXPECT_TRUE(shown(warning));
  type(port, "6");
  EXPECT_EQ(fileMembers()["zt_port"], 51516);
  EXPECT_FALSE(shown(warning));
  EXPECT_FALSE(shown(port->errorLabel()));

  // Above 65535 the rule gives no value, so neither the file nor the state in memory moves from
  // 51516; only the error label changes.
  replaceText(port, "70000");
  EXPECT_EQ(fileMembers()["zt_port"], 51516);
  EXPECT_EQ(settingsState().port, 51516);
  EXPECT_TRUE(shown(port->errorLabel()));
  EXPECT_EQ(port->edit()->text(), "70000");  // the typed text stays
  // An empty field is invalid input too: it neither removes the key nor stores 0.
  replaceText(port, "");
  EXPECT_EQ(fileMembers()["zt_port"], 51516);
}

TEST_F(SettingsPanesTest, TimeoutAndMulticastFieldsStoreOnlyValidValues) {
  open();
  openTab(SettingsPane::advanced);
  TextFieldTv* timeout = field("timeoutField");
  TextFieldTv* multicast = field("multicastField");
  auto* warning = find<QLabel>("multicastWarning");

  replaceText(timeout, "750");
  EXPECT_EQ(fileMembers()["zt_timeout"], 750);
  // Zero is refused by the timeout rule, so the 750 stored a step earlier has to survive.
  replaceText(timeout, "0");
  EXPECT_EQ(fileMembers()["zt_timeout"], 750);
  EXPECT_TRUE(shown(timeout->errorLabel()));

  EXPECT_FALSE(shown(warning));
  // A valid group can still raise the warning. It is stored all the same, unlike the texts below,
  // which get the error label and are not stored.
  replaceText(multicast, "224.0.0.1");
  EXPECT_EQ(fileMembers()["zt_multicast_group"], "224.0.0.1");
  EXPECT_TRUE(shown(warning));
  // Half-typed or padded groups never reach the workers.
  for (const char* bad : {"224.0.0.", "224.0.0.1 ", "10.0.0.1"}) {
    // The three texts fail for different reasons: a missing last number, a trailing space, and a
    // well-formed address outside the multicast range.
    replaceText(multicast, bad);
    EXPECT_EQ(fileMembers()["zt_multicast_group"], "224.0.0.1") << bad;
    EXPECT_TRUE(shown(multicast->errorLabel())) << bad;
  }
  // The last settings handed on still carry the valid group, so the refused texts did not slip
  // past the file check by another way.
  EXPECT_EQ(published.back().multicastGroup, "224.0.0.1");
}

// Three clicks go off, on, off, and the count of notices runs 1, 1, 2. The last click shows that
// the notice comes back each time and is not limited to the first.
TEST_F(SettingsPanesTest, EncryptionNoticeShowsOnlyWhenSwitchedOff) {
  open();
  openTab(SettingsPane::advanced);
  auto* encryption = find<QCheckBox>("encryptionToggle");
  ASSERT_TRUE(encryption->isChecked());
  encryption->click();
  settle();
  EXPECT_EQ(fileMembers()["zt_https"], false);
  EXPECT_EQ(notices, 1);
  encryption->click();
  settle();
  EXPECT_EQ(fileMembers()["zt_https"], true);
  EXPECT_EQ(notices, 1);
  encryption->click();
  settle();
  EXPECT_EQ(notices, 2);
}

TEST_F(SettingsPanesTest, AutostartSwitchShowsWhatTheSystemHolds) {
  open();
  openTab(SettingsPane::general);
  auto* autostart = find<QCheckBox>("autoStartToggle");
  const auto entry = home.path() / ".config" / "autostart" / "zentrove.desktop";
  autostart->click();
  // The click is answered later, through the loop, so the test waits for the model before it looks
  // at the disk and the box.
  ASSERT_TRUE(pumpUntil([&] { return bridge->vm().autoStart; }));
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_TRUE(autostart->isChecked());
  autostart->click();
  ASSERT_TRUE(pumpUntil([&] { return !bridge->vm().autoStart; }));
  EXPECT_FALSE(autostart->isChecked());

  // The entry's folder cannot be made: the switch springs back off.
  std::filesystem::remove_all(entry.parent_path());
  // A plain file under the folder's name blocks the folder even for a root user, whom permissions
  // would not stop. The remove_all() before it is needed because a file cannot be written over a
  // folder.
  zt::testing::writeText(entry.parent_path(), "not a folder");
  autostart->click();
  settle();
  // The condition is never true, so this simply pumps for 200 ms and gives a late answer time to
  // arrive. The result is ignored on purpose.
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  // The model and the box are both checked, since the click itself ticks the box before the answer
  // is known.
  EXPECT_FALSE(bridge->vm().autoStart);
  EXPECT_FALSE(autostart->isChecked());
}

// On this desktop the toggle puts the program into the file manager's Open With list (the
// entry it writes); its label says so rather than a context menu that Linux does not have.
TEST_F(SettingsPanesTest, SendToSwitchSaysWhatItDoesAndWritesTheEntry) {
  open();
  openTab(SettingsPane::advanced);
  auto* toggle = find<QCheckBox>("contextMenuToggle");
  ASSERT_NE(toggle, nullptr);
  QStringList labels;
  // The wording sits in a QLabel beside the box and not in the box's own text, so the labels of
  // the whole row are gathered and printed on failure.
  for (QLabel* l : toggle->parentWidget()->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(
      labels.contains(QStringLiteral("Offer Zentrove in the file manager's Open With list")))
      << labels.join(QStringLiteral(" | ")).toStdString();
  toggle->click();
  ASSERT_TRUE(pumpUntil([&] { return bridge->vm().showInContextMenu; }));
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local" / "share" / "applications" /
                                      "zentrove-send-to.desktop"));
}

TEST_F(SettingsPanesTest, LanguagePageStoresTheChoiceAndSwitchesTheTexts) {
  open();
  LanguagePage page(*bridge, {}, nullptr);
  // The rows are there before loadAll(): index 0 is the system choice and 1 to 26 are languages.
  EXPECT_EQ(page.rowNames().size(), 27);
  page.loadAll();
  const QStringList names = page.rowNames();
  EXPECT_EQ(names[0], "System");
  EXPECT_EQ(names[1], "English");
  EXPECT_EQ(names[2], QString::fromUtf8("简体中文"));
  EXPECT_EQ(names[9], "Deutsch");
  EXPECT_EQ(names[26], "Bahasa Melayu");
  EXPECT_EQ(page.checkedRow(), 0);

  page.choose(AppLocale::de);
  // The locale switches separately from the file write, so the wait for the switch is followed by
  // settle() before the file is read.
  ASSERT_TRUE(
      pumpUntil([&] { return LocaleSettings::instance().currentLocale() == AppLocale::de; }));
  settle();
  EXPECT_EQ(fileMembers()["zt_locale"], "de");
  EXPECT_EQ(t().locale(), "Deutsch");
  EXPECT_EQ(page.checkedRow(), 9);

  // No value means following the device. That is stored by removing the key, not by writing an
  // empty one.
  page.choose(std::nullopt);
  ASSERT_TRUE(pumpUntil([&] { return LocaleSettings::instance().followsDeviceLocale(); }));
  settle();
  EXPECT_FALSE(fileMembers().contains("zt_locale"));
  EXPECT_EQ(settingsState().locale, std::nullopt);
  EXPECT_EQ(page.checkedRow(), 0);
}

TEST_F(SettingsPanesTest, NetworkPageEditsOneListAndPreviewsWhatItIgnores) {
  open();
  // Two made-up cards replace the machine's own, so the preview is the same on each host. They are
  // set before the page is built.
  bridge->interfaceSource = [] {
    return std::vector<common::NetworkInterface>{{"eth0", {"192.168.1.20"}},
                                                 {"eth1", {"192.168.10.2"}}};
  };
  NetworkInterfacesPage page(*bridge, {}, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return page.preview().size() == 2; }));
  EXPECT_EQ(page.ignoredCards(), (std::vector<bool>{false, false}));
  EXPECT_TRUE(page.findChildren<QLineEdit*>(QStringLiteral("patternField")).empty());

  // A new whitelist starts with one empty pattern. It matches no address, so both cards count as
  // ignored until something is typed.
  page.setWhitelist(true);
  settle();
  EXPECT_EQ(fileMembers()["zt_network_whitelist"], Json::array({""}));
  EXPECT_EQ(page.ignoredCards(), (std::vector<bool>{true, true}));

  page.editPattern(0, "192.168.1.*");
  settle();
  EXPECT_EQ(fileMembers()["zt_network_whitelist"], Json::array({"192.168.1.*"}));
  EXPECT_EQ(page.ignoredCards(), (std::vector<bool>{false, true}));
  EXPECT_EQ(published.back().networkWhitelist, (std::vector<std::string>{"192.168.1.*"}));

  // Ticking the other box moves the patterns there.
  page.setBlacklist(true);
  settle();
  // Only one of the two keys exists at a time, and the same pattern now has the opposite effect:
  // the card it matches is the ignored one.
  EXPECT_FALSE(fileMembers().contains("zt_network_whitelist"));
  EXPECT_EQ(fileMembers()["zt_network_blacklist"], Json::array({"192.168.1.*"}));
  EXPECT_EQ(page.ignoredCards(), (std::vector<bool>{true, false}));

  page.clearPattern(0);
  settle();
  // Clearing the last pattern drops the key instead of leaving an empty list, so neither card is
  // filtered any more.
  EXPECT_FALSE(fileMembers().contains("zt_network_blacklist"));
  EXPECT_EQ(page.ignoredCards(), (std::vector<bool>{false, false}));
}

TEST_F(SettingsPanesTest, StoredListShowsItsPatternRowsOnceThePreviewArrives) {
  // Written before open(), so the list is already in the file when the settings are first read.
  writeSettings({{"zt_network_whitelist", {"192.168.1.*", "10.*.*.*"}}});
  open();
  bridge->interfaceSource = [] {
    return std::vector<common::NetworkInterface>{{"eth0", {"10.1.2.3"}}};
  };
  NetworkInterfacesPage page(*bridge, {}, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return page.preview().size() == 1; }));
  QStringList shown;
  // Spare rows may exist but be hidden, so only those visible relative to the page count. The page
  // itself is never shown, which isVisibleTo() allows for.
  for (auto* f : page.findChildren<QLineEdit*>(QStringLiteral("patternField")))
    if (f->isVisibleTo(&page)) shown << f->text();
  EXPECT_EQ(shown, (QStringList{"192.168.1.*", "10.*.*.*"}));
  EXPECT_EQ(page.ignoredCards(), std::vector<bool>{false});
}

}  // namespace
}  // namespace zt::app
