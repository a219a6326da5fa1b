/*
 * Connects the tray's signals to the desktop shell and to the exit function, turning menu keys
 * into entries on the way.
 */
#include "app/widget/watcher/tray_watcher.h"

namespace zt::app {

// The position in kTrayEntryNames is the enum value, so both must keep the same order: "close" is
// at index 1, which is TrayEntry::close. An unknown key gives nullopt, which equals neither entry.
std::optional<TrayEntry> trayEntryForKey(std::string_view key) {
  for (std::size_t i = 0; i < kTrayEntryNames.size(); ++i) {
    if (kTrayEntryNames[i] == key) return static_cast<TrayEntry>(i);
  }
  return std::nullopt;
}

TrayWatcher::TrayWatcher(DesktopShell& shell, std::function<void(int)> exit, QObject* parent)
    : QObject(parent), _shell(shell), _exit(std::move(exit)) {
  auto& tray = shell.tray();
  connect(&tray, &platform::qt::TrayService::menuItemClicked, this, [this](const QString& key) {
    const auto entry = trayEntryForKey(key.toStdString());
    if (entry == TrayEntry::open) _shell.showFromTray();
    if (entry == TrayEntry::close) _exit(0);
  });
  connect(&tray, &platform::qt::TrayService::mouseDown, this, [this] { _shell.showFromTray(); });
  connect(&tray, &platform::qt::TrayService::rightMouseDown, this,
          [this] { _shell.tray().popUpContextMenu(); });
}

}  // namespace zt::app
