#pragma once
// Tray clicks and the tray menu: "open" and a left click bring the window back, "close" ends
// the program at once, a right click opens the menu.

#include <QObject>
#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include "app/widget/desktop/desktop_shell.h"

namespace zt::app {

enum class TrayEntry { open, close };
inline constexpr std::array<std::string_view, 2> kTrayEntryNames = {"open", "close"};
std::optional<TrayEntry> trayEntryForKey(std::string_view key);

class TrayWatcher : public QObject {
  Q_OBJECT
 public:
  // exit defaults to ending the process at once; tests pass their own.
  explicit TrayWatcher(DesktopShell& shell, std::function<void(int)> exit = exitProcessNow,
                       QObject* parent = nullptr);

 private:
  DesktopShell& _shell;
  std::function<void(int)> _exit;
};

}  // namespace zt::app
