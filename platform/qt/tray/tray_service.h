#pragma once
// The notification-area icon with its tooltip and context menu. Menu items carry a key; the
// service reports which key was chosen and which mouse button was pressed on the icon.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <utility>
#include <vector>

namespace zt::platform::qt {

struct TrayMenuItem {
  QString key;
  QString label;
  bool enabled = true;
};

class TrayService : public QObject {
  Q_OBJECT
 public:
  explicit TrayService(QObject* parent = nullptr);
  ~TrayService() override;

  // Throws std::runtime_error when the desktop has no tray host.
  void setIcon(const QIcon& icon);
  void setContextMenu(const std::vector<TrayMenuItem>& items);
  void setToolTip(const QString& toolTip);
  void popUpContextMenu();
  // Removes the icon; the service can be set up again.
  void destroy();

  bool isVisible() const { return _icon && _icon->isVisible(); }
  QMenu* menu() const { return _menu.get(); }

 signals:
  void menuItemClicked(const QString& key);
  void mouseDown();       // left button
  void rightMouseDown();  // right button

 private:
  void ensureIcon();

  std::unique_ptr<QSystemTrayIcon> _icon;
  std::unique_ptr<QMenu> _menu;
};

}  // namespace zt::platform::qt
