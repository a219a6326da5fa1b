#pragma once
// Where the shells open the settings screen and the profile editor. Start-up registers the
// program's bridge; a shell calls openSettings / openProfileEditor from its settings and
// profile entries (both do nothing and answer false before a bridge is registered).

#include <QWidget>

namespace zt::app {

class SettingsTabBridge;

// None unregisters (before the bridge goes).
void setSettingsEntryBridge(SettingsTabBridge* bridge);
SettingsTabBridge* settingsEntryBridge();

// Opens the settings screen over the window that holds `over`.
bool openSettings(QWidget* over);
// The settings screen as the body of a page a shell pushes (the narrow shell's Me tab); an
// empty widget before a bridge is registered.
QWidget* makeSettingsBody(QWidget* parent);
// Shows the profile editor for the stored alias and avatar and stores what it returns.
bool openProfileEditor(QWidget* parent);
void openProfileEditor(SettingsTabBridge& bridge, QWidget* parent);

}  // namespace zt::app
