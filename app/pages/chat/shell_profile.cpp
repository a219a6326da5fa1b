/*
 * Gets a new alias from the given editor, the registered profile editor or a plain input dialog,
 * and stores it through the port. When the profile editor opens, nothing further happens here.
 */
#include "app/pages/chat/shell_profile.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/settings/settings_entry.h"
#include "app/provider/locale/locale_settings.h"

namespace zt::app {

void editShellProfile(ChatShellPort& port, QWidget* parent, const AliasEditor& editAlias) {
  // The program's profile editor (name and picture) once the settings side is registered.
  if (!editAlias && openProfileEditor(parent)) return;
  const std::string current = port.snapshot().alias;
  std::optional<std::string> result;
  if (editAlias) {
    result = editAlias(current);
  } else {
    bool ok = false;
    const std::string_view name = t().settingsTab.network.alias();
    const QString label = QString::fromUtf8(name.data(), qsizetype(name.size()));
    const QString text = QInputDialog::getText(parent, label, label, QLineEdit::Normal,
                                               QString::fromStdString(current), &ok);
    // ok tells a cancelled dialog from an empty text, as both can return an empty string.
    if (ok) result = text.toStdString();
  }
  if (!result) return;
  // Trimmed before comparing, so " Bob " over a current "Bob" stores nothing.
  const std::string alias = QString::fromStdString(*result).trimmed().toStdString();
  if (alias == current || alias.empty()) return;
  // The answer may come after the parent widget is gone; the error is then dropped. The port is
  // held by plain pointer and must outlive the answer.
  QPointer<QWidget> mounted(parent);
  ChatShellPort* p = &port;
  port.setAlias(alias, [mounted, p](std::optional<std::string> error) {
    if (mounted && error) p->showSnack(*error);
  });
}

}  // namespace zt::app
