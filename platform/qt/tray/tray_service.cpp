/*
 * Wraps a system tray icon and a menu that are built on demand and can be torn down and built
 * again. Each setter first makes sure the icon exists, while clicks and chosen items come back as
 * signals. The menu is not attached to the icon: it appears when popUpContextMenu is called, for
 * instance in answer to rightMouseDown.
 */
#include "platform/qt/tray/tray_service.h"

#include <QAction>
#include <QCursor>
#include <stdexcept>

namespace zt::platform::qt {

TrayService::TrayService(QObject* parent) : QObject(parent) {}

TrayService::~TrayService() = default;

void TrayService::ensureIcon() {
  if (_icon) return;
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    throw std::runtime_error("No system tray is available on this desktop");
  _icon = std::make_unique<QSystemTrayIcon>();
  connect(_icon.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Other reasons, such as a middle click, emit nothing.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
              emit mouseDown();
            else if (reason == QSystemTrayIcon::Context)
              emit rightMouseDown();
          });
}

void TrayService::setIcon(const QIcon& icon) {
  ensureIcon();
  _icon->setIcon(icon);
  _icon->show();
}

void TrayService::setContextMenu(const std::vector<TrayMenuItem>& items) {
  ensureIcon();
  // The new menu is complete before it replaces the old one, whose actions are deleted with it.
  auto menu = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : items) {
    QAction* action = menu->addAction(item.label);
    action->setEnabled(item.enabled);
    action->setData(item.key);
    connect(action, &QAction::triggered, this,
            [this, key = item.key] { emit menuItemClicked(key); });
  }
  _menu = std::move(menu);
}

void TrayService::setToolTip(const QString& toolTip) {
  ensureIcon();
  _icon->setToolTip(toolTip);
}

void TrayService::popUpContextMenu() {
  if (_menu) _menu->popup(QCursor::pos());
}

// Works in any state; the next setter creates a fresh icon.
void TrayService::destroy() {
  if (_icon) _icon->hide();
  _icon.reset();
  _menu.reset();
}

}  // namespace zt::platform::qt
