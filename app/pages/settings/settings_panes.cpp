// The four panes of the settings screen.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <cstdlib>

#include "app/pages/settings/settings_input_rules.h"
#include "app/pages/settings/settings_pages.h"
#include "app/pages/settings/settings_rows.h"
#include "app/pages/settings/settings_tab.h"
#include "app/pages/settings/settings_tab_bridge.h"
#include "app/provider/locale/locale_settings.h"
#include "app/util/native/app_info.h"
#include "app/widget/dialogs/archive_passphrase_dialog.h"
#include "app/widget/dialogs/encryption_disabled_notice.h"
#include "app/widget/settings_texts.h"
#include "app/widget/shell_icons.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace {

// Builds the four settings panes, General, Receive, Advanced and About, as cards of rows, and runs
// the chat archive export and import. State flows in a circle: a control's handler passes the
// user's choice to the bridge, and callbacks collected in _refreshers copy the bridge's current
// state back into the controls. Those callbacks hold plain pointers to the widgets built beside
// them, so they may run only while those widgets exist. Work that can finish after the tab is
// gone, such as a dialog or a bridge callback, holds the tab through a QPointer and tests it
// before going on.
constexpr std::int64_t kDefaultPort = 51516;
// Compared with the stored group in the Advanced pane: the multicast warning is shown for every
// other value.
constexpr const char* kDefaultMulticastGroup = "224.0.0.167";
// Only prefills the save dialog; the user may pick another name there.
constexpr const char* kArchiveSuggestedName = "zentrove-chat-archive.ztca";

// Fixes the settingsTab.general.sections path, so callers in the General pane pass just the two
// wordings. The next helpers do the same for their own paths.
QString sectionGeneral(const char* en, const char* zh) {
  return bySection("settingsTab.general.sections", en, zh);
}
QString sectionReceive(const char* en, const char* zh) {
  return bySection("settingsTab.receive.sections", en, zh);
}
QString sectionAdvanced(const char* en, const char* zh) {
  return bySection("settingsTab.advanced.sections", en, zh);
}
QString sectionOther(const char* en, const char* zh) {
  return bySection("settingsTab.other.sections", en, zh);
}
// Also used for button texts, dialog titles and snack messages, not just for the card's heading.
QString sectionArchive(const char* en, const char* zh) {
  return bySection("settingsTab.other.chatArchive", en, zh);
}

// The switch has no default, so a compiler can warn when a ThemeMode is added without a label. A
// value outside the enum falls through to an empty string.
QString themeLabel(ThemeMode mode) {
  const auto& o = t().settingsTab.general.brightnessOptions;
  switch (mode) {
    case ThemeMode::system:
      return q(o.system());
    case ThemeMode::light:
      return q(o.light());
    case ThemeMode::dark:
      return q(o.dark());
  }
  return {};
}

// An absent tag means the device language. A tag found in kAppLocales is shown under the
// language's own name, which humanName gives as "Loading" until that table is built; an unknown
// tag is shown as it is stored, so the button is not left blank.
QString languageValue(const std::optional<std::string>& tag) {
  if (!tag) return q(t().settingsTab.general.languageOptions.system());
  for (const AppLocaleInfo& info : kAppLocales)
    if (languageTag(info.value) == *tag) return humanName(info.value);
  return q(*tag);
}

// getenv returns null when the variable is unset, so the pointer is tested before a string_view is
// built from it. The match is exact: "x11" or an unset variable both count as not Wayland.
bool isWayland() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return session && std::string_view(session) == "wayland";
}

// Takes the icons from the widget style, so they follow the platform's look. As in themeLabel,
// there is no default case, and a value outside the enum gives a null icon.
QIcon deviceTypeIcon(QStyle* style, common::DeviceType type) {
  switch (type) {
    case common::DeviceType::mobile:
      return style->standardIcon(QStyle::SP_DialogHelpButton);
    case common::DeviceType::desktop:
      return style->standardIcon(QStyle::SP_ComputerIcon);
    case common::DeviceType::web:
      return style->standardIcon(QStyle::SP_DriveNetIcon);
    case common::DeviceType::headless:
      return style->standardIcon(QStyle::SP_FileIcon);
    case common::DeviceType::server:
      return style->standardIcon(QStyle::SP_DriveHDIcon);
  }
  return {};
}

QString deviceTypeName(common::DeviceType type) {
  // The protocol's own name of the type.
  return QString::fromUtf8(platform::json::enumName(type).data(),
                           qsizetype(platform::json::enumName(type).size()));
}

// The text the port field's handler returns when it refuses the input. For these handlers an empty
// string means accepted and anything else is the message for the user.
QString portError() {
  return byLanguage("Enter a port from 1 to 65535.", "请输入 1 到 65535 之间的端口。");
}
QString timeoutError() {
  return byLanguage("Enter a time in milliseconds above 0.", "请输入大于 0 的毫秒数。");
}
QString multicastError() {
  return byLanguage("Enter an IPv4 multicast address (224.0.0.0 to 239.255.255.255).",
                    "请输入 IPv4 组播地址（224.0.0.0 到 239.255.255.255）。");
}

}  // namespace

// ----- General

QWidget* SettingsTab::buildGeneralPane() {
  SettingsTabBridge& b = _bridge;
  // The order of this vector is the order in which the cards are handed to paneBody; the other
  // panes work the same way.
  std::vector<QWidget*> cards;

  auto* device = new SettingsCard(sectionGeneral("Device", "设备"), nullptr);
  const QString aliasLabel = q(t().settingsTab.network.alias());
  // The field reads its text through the first callback and writes through the second, which
  // updates the edit buffer in fields() before the bridge is told. The third callback adds the
  // button that fetches the system name.
  auto* alias = new TextFieldWithActions(
      aliasLabel, [&b] { return b.fields().alias; },
      [&b](const QString& text) {
        b.fields().alias = text;
        b.setAlias(text.toStdString());
      },
      [&b](QWidget* parent, QLineEdit* field) {
        auto* useSystem =
            tinyIconButton(q(t().settingsTab.network.useSystemName()),
                           parent->style()->standardIcon(QStyle::SP_ComputerIcon), parent);
        useSystem->setObjectName(QStringLiteral("useSystemNameButton"));
        // The name comes back through a callback, which may run when the field has already been
        // destroyed. The QPointer turns null in that case and the name is dropped.
        QPointer<QLineEdit> target(field);
        QObject::connect(useSystem, &QToolButton::clicked, parent, [&b, target] {
          b.regenerateDefaultAlias([target](const std::string& name) {
            if (target) target->setText(QString::fromStdString(name));
          });
        });
        return std::vector<QWidget*>{useSystem};
      },
      nullptr);
  alias->setObjectName(QStringLiteral("aliasField"));
  device->addRow(valueRow(aliasLabel, alias, device));
  // Unlike the TextFieldTv fields, which get their text through showText, this one fetches it
  // through the reader callback given above.
  _refreshers.push_back([alias] { alias->refresh(); });
  cards.push_back(device);

  auto* look = new SettingsCard(sectionGeneral("Appearance", "外观"), nullptr);
  auto* theme = new QComboBox;
  theme->setObjectName(QStringLiteral("themeBox"));
  // The mode is stored as the item's data and read back from there, so the handler and the
  // refresher do not depend on the order of themeModes.
  for (ThemeMode mode : b.vm().themeModes) theme->addItem(themeLabel(mode), int(mode));
  // activated fires only when the user picks an item, not on setCurrentIndex, so the refresher
  // below can move the selection without writing the theme back to the bridge.
  connect(theme, &QComboBox::activated, this, [&b, theme](int index) {
    if (index < 0) return;
    b.changeTheme(static_cast<ThemeMode>(theme->itemData(index).toInt()));
  });
  look->addRow(valueRow(q(t().settingsTab.general.brightness()), theme, look));
  _refreshers.push_back([&b, theme] {
    // findData gives -1 when the stored theme is not among the items, and setCurrentIndex(-1) then
    // leaves the box without a selection. Equal indexes are skipped, so an up-to-date box is not
    // touched.
    const int index = theme->findData(int(b.vm().settings.theme));
    if (index != theme->currentIndex()) theme->setCurrentIndex(index);
  });
  // buttonRow fills this pointer through its second argument. It must therefore be called before
  // the object name is set and before the refresher copies the pointer; a copy taken earlier would
  // still be null. The toggle rows follow the same order.
  QPushButton* language = nullptr;
  look->addRow(buttonRow(
      q(t().settingsTab.general.language()), language,
      [this] {
        pushPage(new LanguagePage(
            _bridge, [this] { popPage(); }, nullptr));
      },
      look));
  language->setObjectName(QStringLiteral("languageButton"));
  _refreshers.push_back(
      [&b, language] { setButtonValue(language, languageValue(b.vm().settings.locale)); });
  cards.push_back(look);

  auto* desktop = new SettingsCard(sectionGeneral("Desktop behavior", "桌面行为"), nullptr);
  QCheckBox* tray = nullptr;
  desktop->addRow(toggleRow(
      q(t().settingsTab.general.minimizeToTray()), tray,
      [&b](bool on) { b.setFlag(kMinimizeToTraySetting, on); }, desktop));
  tray->setObjectName(QStringLiteral("minimizeToTrayToggle"));
  QCheckBox* autostart = nullptr;
  // The box's new state is ignored because toggleAutoStart takes no target value. What the box
  // ends up showing comes from the refresher below.
  desktop->addRow(toggleRow(
      q(t().settingsTab.general.launchAtStartup()), autostart, [&b](bool) { b.toggleAutoStart(); },
      desktop));
  autostart->setObjectName(QStringLiteral("autoStartToggle"));
  _refreshers.push_back([&b, tray, autostart] {
    tray->setChecked(b.vm().settings.minimizeToTray);
    // What the system holds, also right after a refused change.
    autostart->setChecked(b.vm().autoStart);
  });
  cards.push_back(desktop);

  return paneBody(q(t().settingsTab.general.title()), cards, nullptr);
}

// ----- Receive

QWidget* SettingsTab::buildReceivePane() {
  SettingsTabBridge& b = _bridge;
  std::vector<QWidget*> cards;

  auto* saving = new SettingsCard(sectionReceive("File saving", "文件保存"), nullptr);
  QPushButton* destination = nullptr;
  // The folder dialog runs its own event loop, so the tab can be destroyed while it is open. The
  // handler keeps this guarded pointer instead of this.
  QPointer<SettingsTab> self(this);
  saving->addRow(buttonRow(
      q(t().settingsTab.receive.destination()), destination,
      [self, &b] {
        // The button has two roles. With a folder stored, a click only clears it and goes back to
        // the downloads label; the chooser opens only when none is stored. Going from folder A to
        // folder B thus takes two clicks: the first removes A, the second asks for B.
        if (b.vm().settings.destination) {
          b.setDestination(std::nullopt);
          return;
        }
        // Stays empty when the user cancels, and then nothing is stored.
        std::optional<QString> folder;
        // When set, pickFolder replaces the system dialog, so the flow can run without one.
        if (self->pickFolder) {
          folder = self->pickFolder();
        } else {
          const QString chosen = QFileDialog::getExistingDirectory(self);
          // Qt reports a cancelled dialog as an empty string; it is turned into an absent value
          // here so that both sources mean the same.
          if (!chosen.isEmpty()) folder = chosen;
        }
        // self is tested again because the dialog may have outlived the tab.
        if (self && folder) b.setDestination(folder->toStdString());
      },
      saving));
  destination->setObjectName(QStringLiteral("destinationButton"));
  _refreshers.push_back([&b, destination] {
    const auto& folder = b.vm().settings.destination;
    setButtonValue(destination, folder ? QString::fromStdString(*folder)
                                       : q(t().settingsTab.receive.downloads()));
  });
  cards.push_back(saving);

  auto* notices = new SettingsCard(byLanguage("Notifications", "通知"), nullptr);
  // One row of the table below: the value sent to the bridge on a change, the two label texts, and
  // the member of NotificationSettings that holds the state. The pointer to member lets one loop
  // serve every switch. To add a switch, add a line to the table; which and field must name the
  // same setting, or the toggle would write one and show another.
  struct Switch {
    NotificationSwitch which;
    const char* en;
    const char* zh;
    bool NotificationSettings::*field;
  };
  // Vibration exists only on phones.
  const Switch switches[] = {
      {NotificationSwitch::messageNotifications, "Message notifications", "消息通知",
       &NotificationSettings::enableMessageNotifications},
      {NotificationSwitch::callNotifications, "Call notifications", "来电通知",
       &NotificationSettings::enableCallNotifications},
      {NotificationSwitch::messagePreview, "Show message preview", "显示消息内容预览",
       &NotificationSettings::showMessagePreview},
      {NotificationSwitch::messageSound, "Message sound", "消息提示音",
       &NotificationSettings::playMessageSound},
      {NotificationSwitch::callRingtone, "Call ringtone", "来电铃声",
       &NotificationSettings::playCallRingtone},
  };
  for (const Switch& s : switches) {
    QCheckBox* toggle = nullptr;
    // Copied out of the table because the handler runs long after this function has returned and
    // the local array is gone. The same holds for field below.
    const NotificationSwitch which = s.which;
    notices->addRow(toggleRow(
        byLanguage(s.en, s.zh), toggle, [&b, which](bool on) { b.setNotification(which, on); },
        notices));
    // The name carries the enum's number, so reordering NotificationSwitch changes these object
    // names.
    toggle->setObjectName(QStringLiteral("notification_%1").arg(int(which)));
    const auto field = s.field;
    _refreshers.push_back([&b, toggle, field] { toggle->setChecked(b.notifications().*field); });
  }
  cards.push_back(notices);

  return paneBody(q(t().settingsTab.receive.title()), cards, nullptr);
}

// ----- Advanced

QWidget* SettingsTab::buildAdvancedPane() {
  SettingsTabBridge& b = _bridge;
  std::vector<QWidget*> cards;
  QPointer<SettingsTab> self(this);

  auto* desktop = new SettingsCard(
      sectionAdvanced("Desktop behavior and integration", "桌面行为与集成"), nullptr);
  QCheckBox* hidden = nullptr;
  // The whole row is kept, not just its checkbox, because the refresher hides label and box
  // together while autostart is off.
  QWidget* hiddenRow = toggleRow(
      q(t().settingsTab.general.launchMinimized()), hidden,
      [&b](bool) { b.toggleAutoStartLaunchHidden(); }, desktop);
  hidden->setObjectName(QStringLiteral("launchHiddenToggle"));
  desktop->addRow(hiddenRow);
  QCheckBox* animations = nullptr;
  desktop->addRow(toggleRow(
      q(t().settingsTab.general.animations()), animations,
      [&b](bool on) { b.setFlag(kEnableAnimationsSetting, on); }, desktop));
  animations->setObjectName(QStringLiteral("animationsToggle"));
  QCheckBox* placement = nullptr;
  // Under Wayland the row is not built and placement stays null, which is why the refresher tests
  // that pointer before using it.
  if (!isWayland()) {
    desktop->addRow(toggleRow(
        q(t().settingsTab.general.saveWindowPlacementWindows()), placement,
        [&b](bool on) { b.setFlag(kSaveWindowPlacementSetting, on); }, desktop));
    placement->setObjectName(QStringLiteral("saveWindowPlacementToggle"));
  }
  // The send-to entry here is the desktop entry file managers offer.
  QCheckBox* contextMenu = nullptr;
  desktop->addRow(toggleRow(
      q(t().settingsTab.general.showInContextMenu()), contextMenu,
      [&b](bool) { b.toggleShowInContextMenu(); }, desktop));
  contextMenu->setObjectName(QStringLiteral("contextMenuToggle"));
  _refreshers.push_back([&b, hidden, hiddenRow, animations, placement, contextMenu] {
    const SettingsTabVm& vm = b.vm();
    // Starting hidden has a meaning only with autostart, so the row follows that flag. The stored
    // choice is still copied into the hidden box and is right when the row appears again.
    hiddenRow->setVisible(vm.autoStart);
    hidden->setChecked(vm.autoStartLaunchHidden);
    animations->setChecked(vm.settings.enableAnimations);
    if (placement) placement->setChecked(vm.settings.saveWindowPlacement);
    contextMenu->setChecked(vm.showInContextMenu);
  });
  cards.push_back(desktop);

  auto* network = new SettingsCard(sectionAdvanced("Network and security", "网络与安全"), nullptr);
  auto* portField = new TextFieldTv(
      q(t().settingsTab.network.port()),
      [&b](const QString& text) {
        // The typed text is kept before it is checked. The refresher shows fields().port and not
        // the stored port, so a refused entry such as "70000" can stay in the field beside its
        // error while the setting keeps its old value. The timeout and multicast handlers use the
        // same order.
        b.fields().port = text;
        const auto value = parsePortField(text.toStdString());
        if (!value) return portError();
        // Reached only with a parsed value, so refused text does not get to the setting.
        b.setNumber(kPortSetting, *value);
        return QString();
      },
      nullptr);
  portField->setObjectName(QStringLiteral("portField"));
  network->addRow(valueRow(q(t().settingsTab.network.port()), portField, network));

  QPushButton* filter = nullptr;
  network->addRow(buttonRow(
      q(t().settingsTab.network.network()), filter,
      [this] {
        pushPage(new NetworkInterfacesPage(
            _bridge, [this] { popPage(); }, nullptr));
      },
      network));
  filter->setObjectName(QStringLiteral("networkButton"));

  auto* timeout = new TextFieldTv(
      q(t().settingsTab.network.discoveryTimeout()),
      [&b](const QString& text) {
        b.fields().timeout = text;
        const auto value = parseTimeoutField(text.toStdString());
        // Refused input returns here, before setNumber, and leaves the stored timeout as it was.
        if (!value) return timeoutError();
        b.setNumber(kDiscoveryTimeoutSetting, *value);
        return QString();
      },
      nullptr);
  timeout->setObjectName(QStringLiteral("timeoutField"));
  network->addRow(valueRow(q(t().settingsTab.network.discoveryTimeout()), timeout, network));

  QCheckBox* encryption = nullptr;
  network->addRow(toggleRow(
      q(t().settingsTab.network.encryption()), encryption,
      [&b, self](bool on) {
        // Read before setFlag, which may already change the settings; afterwards the old value
        // could not be told from the new one.
        const bool wasOn = b.vm().settings.https;
        b.setFlag(kHttpsSetting, on, [self, wasOn, on](std::optional<std::string> error) {
          // The notice appears only for a stored change from on to off with the tab still alive.
          // Traced: wasOn true and on false passes; false to true stops at !wasOn; true to true
          // stops at on; an error stops in every case.
          if (error || !self || !wasOn || on) return;
          // A set showEncryptionNotice replaces the dialog, in the same way as pickFolder does for
          // the folder chooser.
          if (self->showEncryptionNotice)
            self->showEncryptionNotice();
          else
            EncryptionDisabledNotice::open(self);
        });
      },
      network));
  encryption->setObjectName(QStringLiteral("encryptionToggle"));

  auto* multicast = new TextFieldTv(
      q(t().settingsTab.network.multicastGroup()),
      [&b](const QString& text) {
        b.fields().multicast = text;
        // Unlike the port and timeout, the group is only checked, not converted: the text is
        // stored exactly as it was typed.
        if (!isMulticastGroupField(text.toStdString())) return multicastError();
        b.setMulticastGroup(text.toStdString());
        return QString();
      },
      nullptr);
  multicast->setObjectName(QStringLiteral("multicastField"));
  network->addRow(valueRow(q(t().settingsTab.network.multicastGroup()), multicast, network));
  // Both hints are created once and then shown or hidden by the refresher, so the row order stays
  // fixed.
  QLabel* portWarning = network->addHint(q(t().settingsTab.network.portWarning()));
  portWarning->setObjectName(QStringLiteral("portWarning"));
  QLabel* multicastWarning = network->addHint(q(t().settingsTab.network.multicastGroupWarning()));
  multicastWarning->setObjectName(QStringLiteral("multicastWarning"));
  _refreshers.push_back(
      [&b, portField, filter, timeout, encryption, multicast, portWarning, multicastWarning] {
        const SettingsState& s = b.vm().settings;
        portField->showText(b.fields().port);
        timeout->showText(b.fields().timeout);
        multicast->showText(b.fields().multicast);
        // Either list being stored is enough to show the filtered text; the patterns themselves
        // are not looked at here.
        const bool filtered = s.networkWhitelist || s.networkBlacklist;
        const auto& options = t().settingsTab.network.networkOptions;
        setButtonValue(filter, q(filtered ? options.filtered() : options.all()));
        encryption->setChecked(s.https);
        // The warnings judge the stored values, not the text being typed. With port 51516 the hint
        // is hidden, with 51517 it shows; a refused entry does not change it.
        portWarning->setVisible(s.port != kDefaultPort);
        multicastWarning->setVisible(s.multicastGroup != kDefaultMulticastGroup);
      });
  cards.push_back(network);

  auto* diagnostics = new SettingsCard(sectionAdvanced("Diagnostics", "诊断"), nullptr);
  QStyle* st = style();
  QToolButton* start =
      tinyIconButton(q(t().general.start()), st->standardIcon(QStyle::SP_MediaPlay), nullptr);
  start->setObjectName(QStringLiteral("startServerButton"));
  QToolButton* restart =
      tinyIconButton(q(t().general.restart()), st->standardIcon(QStyle::SP_BrowserReload), nullptr);
  restart->setObjectName(QStringLiteral("restartServerButton"));
  QToolButton* stop =
      tinyIconButton(q(t().general.stop()), st->standardIcon(QStyle::SP_MediaStop), nullptr);
  stop->setObjectName(QStringLiteral("stopServerButton"));
  connect(start, &QToolButton::clicked, this, [&b] { b.startServer(); });
  connect(restart, &QToolButton::clicked, this, [&b] { b.restartServer(); });
  connect(stop, &QToolButton::clicked, this, [&b] { b.stopServer(); });
  QLabel* serverLabel = nullptr;
  // controlRow sets serverLabel, so the label can be named only after this call. Its text is
  // filled in by the refresher.
  diagnostics->addRow(controlRow(serverLabel, {start, restart, stop}, diagnostics));
  serverLabel->setObjectName(QStringLiteral("serverLabel"));

  auto* type = new QComboBox;
  type->setObjectName(QStringLiteral("deviceTypeBox"));
  // Each item has an icon and an empty text, so the name is reachable only through the tooltip.
  // The enum value travels as item data, as in the theme box. A new DeviceType must be added to
  // this list too, or findData in the refresher returns -1 and the box shows no selection.
  for (common::DeviceType d :
       {common::DeviceType::mobile, common::DeviceType::desktop, common::DeviceType::web,
        common::DeviceType::headless, common::DeviceType::server}) {
    type->addItem(deviceTypeIcon(st, d), QString(), int(d));
    // count() - 1 is the index of the item just appended: after the first addItem the count is 1
    // and the index 0.
    type->setItemData(type->count() - 1, deviceTypeName(d), Qt::ToolTipRole);
  }
  connect(type, &QComboBox::activated, this, [&b, type](int index) {
    if (index >= 0) b.setDeviceType(static_cast<common::DeviceType>(type->itemData(index).toInt()));
  });
  diagnostics->addRow(valueRow(q(t().settingsTab.network.deviceType()), type, diagnostics));
  auto* model = new TextFieldTv(
      q(t().settingsTab.network.deviceModel()),
      [&b](const QString& text) {
        b.fields().deviceModel = text;
        b.setDeviceModel(text.toStdString());
        // Any model text is accepted, even an empty one, so this handler has no error case.
        return QString();
      },
      nullptr);
  model->setObjectName(QStringLiteral("deviceModelField"));
  diagnostics->addRow(valueRow(q(t().settingsTab.network.deviceModel()), model, diagnostics));
  _refreshers.push_back([&b, start, restart, stop, serverLabel, type, model] {
    // A present serverState is what counts as running. Start and restart take turns in being
    // visible, while stop stays in place and is only disabled when there is nothing to stop.
    const bool running = b.vm().serverState.has_value();
    QString label = q(t().settingsTab.network.server());
    // The offline word is added in brackets only while the server is stopped. The label is built
    // from scratch on each refresh, so the suffix cannot pile up.
    if (!running) label += QStringLiteral(" (") + q(t().general.offline()) + QStringLiteral(")");
    serverLabel->setText(label);
    start->setVisible(!running);
    restart->setVisible(running);
    stop->setEnabled(running);
    const int index = type->findData(int(b.vm().deviceInfo.deviceType));
    if (index != type->currentIndex()) type->setCurrentIndex(index);
    model->showText(b.fields().deviceModel);
  });
  cards.push_back(diagnostics);

  return paneBody(q(t().settingsTab.advancedSettings()), cards, nullptr);
}

// ----- About

QWidget* SettingsTab::buildAboutPane() {
  // This pane adds nothing to _refreshers: its button texts do not depend on the bridge's state
  // and are set once while building.
  std::vector<QWidget*> cards;
  const QString open = q(t().general.open());

  auto* info = new SettingsCard(sectionOther("App information", "应用信息"), nullptr);
  QPushButton* about = nullptr;
  info->addRow(buttonRow(
      q(t().aboutPage.title()), about,
      [this] { pushPage(makeAboutPage([this] { popPage(); }, nullptr)); }, info));
  about->setObjectName(QStringLiteral("aboutButton"));
  setButtonValue(about, open);
  QPushButton* version = nullptr;
  info->addRow(buttonRow(
      q(t().settingsTab.other.versionInfo()), version, [this] { handleVersionTap(); }, info));
  version->setObjectName(QStringLiteral("versionButton"));
  setButtonValue(version, q(t().settingsTab.other.versionLabel(appVersionWithBuildNumber())));
  cards.push_back(info);

  auto* archive = new SettingsCard(sectionArchive("Chat archive", "聊天归档"), nullptr);
  QPushButton* exporting = nullptr;
  archive->addRow(buttonRow(
      sectionArchive("Export chat history", "导出聊天记录"), exporting,
      [this] { exportChatArchive(); }, archive));
  exporting->setObjectName(QStringLiteral("exportButton"));
  setButtonValue(exporting, sectionArchive("Export", "导出"));
  QPushButton* importing = nullptr;
  archive->addRow(buttonRow(
      sectionArchive("Import chat history", "导入聊天记录"), importing,
      [this] { importChatArchive(); }, archive));
  importing->setObjectName(QStringLiteral("importButton"));
  setButtonValue(importing, sectionArchive("Import", "导入"));
  cards.push_back(archive);

  auto* privacy = new SettingsCard(sectionOther("Privacy", "隐私"), nullptr);
  QPushButton* contact = nullptr;
  privacy->addRow(buttonRow(
      q(t().settingsTab.other.contactInfo()), contact,
      [this] { pushPage(makeContactInfoPage([this] { popPage(); }, nullptr)); }, privacy));
  contact->setObjectName(QStringLiteral("contactButton"));
  setButtonValue(contact, open);
  QPushButton* policy = nullptr;
  privacy->addRow(buttonRow(
      q(t().settingsTab.other.privacyPolicy()), policy,
      [this] { pushPage(makePrivacyPolicyPage([this] { popPage(); }, nullptr)); }, privacy));
  policy->setObjectName(QStringLiteral("privacyButton"));
  setButtonValue(policy, open);
  cards.push_back(privacy);

  return paneBody(q(t().settingsTab.other.title()), cards, nullptr);
}

// Shared by export and import. A set askPassphrase answers in place of the dialog; both callers
// treat an absent result as a reason to stop.
std::optional<QString> SettingsTab::passphrase(const QString& title, const QString& action) {
  if (askPassphrase) return askPassphrase(title, action);
  return promptArchivePassphrase(this, title, action);
}

// Asks for the passphrase first and the target file second, then leaves the writing to the bridge.
// Leaving either step without an answer ends the export silently, before the bridge is called.
void SettingsTab::exportChatArchive() {
  QPointer<SettingsTab> self(this);
  const std::optional<QString> secret = passphrase(
      sectionArchive("Export chat history", "导出聊天记录"), sectionArchive("Export", "导出"));
  // The guard comes first because the prompt may have outlived the tab. A passphrase of blanks
  // alone is refused, but trimming is used only for this test: " abc " is passed on with its
  // spaces, so the import must be given the same spaces.
  if (!self || !secret || secret->trimmed().isEmpty()) return;
  const QString type = sectionArchive("Zentrove archive", "Zentrove 归档文件");
  std::optional<QString> path;
  if (pickExportPath) {
    path = pickExportPath();
  } else {
    const QString chosen =
        QFileDialog::getSaveFileName(this, QString(), QString::fromLatin1(kArchiveSuggestedName),
                                     type + QStringLiteral(" (*.ztca)"));
    if (!chosen.isEmpty()) path = chosen;
  }
  // Tested again after the second dialog, since the path step may also have outlived the tab and
  // the next line uses _bridge.
  if (!self || !path) return;
  _bridge.exportChatArchive(
      path->toStdString(), secret->toStdString(), [self](std::optional<std::string> error) {
        // The result may arrive after the tab was closed; it is then dropped without a message.
        if (!self) return;
        self->_bridge.showSnack(
            (error ? sectionArchive("Could not export chat history.", "导出聊天记录失败。")
                   : sectionArchive("Chat history exported.", "聊天记录已导出。"))
                .toStdString());
      });
}

// Works like the export but in the other order: the file is chosen first, so no passphrase is
// asked for when the user cancels the file dialog.
void SettingsTab::importChatArchive() {
  QPointer<SettingsTab> self(this);
  const QString type = sectionArchive("Zentrove archive", "Zentrove 归档文件");
  std::optional<QString> path;
  if (pickImportPath) {
    path = pickImportPath();
  } else {
    // The filter also offers *.ztc files, beside the .ztca ending that the export suggests.
    const QString chosen = QFileDialog::getOpenFileName(this, QString(), QString(),
                                                        type + QStringLiteral(" (*.ztca *.ztc)"));
    if (!chosen.isEmpty()) path = chosen;
  }
  if (!self || !path) return;
  const std::optional<QString> secret = passphrase(
      sectionArchive("Import chat history", "导入聊天记录"), sectionArchive("Import", "导入"));
  // Applies the same blank test as the export, so a passphrase that could not have been used there
  // is refused here before the bridge is called.
  if (!self || !secret || secret->trimmed().isEmpty()) return;
  _bridge.importChatArchive(
      path->toStdString(), secret->toStdString(), [self](std::optional<std::string> error) {
        if (!self) return;
        self->_bridge.showSnack(
            (error ? sectionArchive(
                         "Could not import chat history. Check the archive file and passphrase.",
                         "导入聊天记录失败，请检查归档文件和口令。")
                   : sectionArchive("Chat history imported.", "聊天记录已导入。"))
                .toStdString());
      });
}

}  // namespace zt::app
