/*
 * Keeps one program-wide bridge behind free functions, so a shell can open the settings screen or
 * the profile editor without holding the bridge itself; the shell-facing openers check the pointer
 * first and, while none is set, answer false or hand back a plain empty widget.
 */
#include "app/pages/settings/settings_entry.h"

#include <QPointer>

#include "app/pages/settings/settings_tab.h"
#include "app/pages/settings/settings_tab_bridge.h"
#include "app/widget/dialogs/profile_editor_dialog.h"

namespace zt::app {

namespace {
// Turns null by itself when the bridge is destroyed.
QPointer<SettingsTabBridge> gBridge;
}

void setSettingsEntryBridge(SettingsTabBridge* bridge) {
  gBridge = bridge;
}

SettingsTabBridge* settingsEntryBridge() {
  return gBridge.data();
}

bool openSettings(QWidget* over) {
  if (!gBridge) return false;
  openSettingsTab(*gBridge, over);
  return true;
}

QWidget* makeSettingsBody(QWidget* parent) {
  if (!gBridge) return new QWidget(parent);
  return new SettingsTab(*gBridge, parent, true);
}

bool openProfileEditor(QWidget* parent) {
  if (!gBridge) return false;
  openProfileEditor(*gBridge, parent);
  return true;
}

void openProfileEditor(SettingsTabBridge& bridge, QWidget* parent) {
  const std::string alias = bridge.vm().settings.alias;
  const std::optional<std::string> avatar = bridge.avatar();
  QPointer<SettingsTabBridge> guard(&bridge);
  const std::optional<ProfileEditorResult> result =
      ProfileEditorDialog::edit(parent, alias, avatar);
  // No result, or a bridge gone while the dialog was open, stores nothing.
  if (!result || !guard) return;
  if (result->alias == alias && result->avatarBase64 == avatar) return;
  guard->setProfile(result->alias, result->avatarBase64, [guard](std::optional<std::string> error) {
    if (guard && error) guard->showSnack(*error);
  });
}

}  // namespace zt::app
