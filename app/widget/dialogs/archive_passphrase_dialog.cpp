/*
 * Asks for a hidden text in a blocking prompt and hands it back by value. promptArchivePassphrase
 * creates the dialog, waits in exec(), reads the field and deletes the dialog. The action button
 * and Enter both accept, even with an empty field, so a caller can receive an empty string as well
 * as none.
 */
#include "app/widget/dialogs/archive_passphrase_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"
#include "app/widget/settings_texts.h"

namespace zt::app {

ArchivePassphraseDialog::ArchivePassphraseDialog(const QString& title, const QString& action,
                                                 QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(title);
  setObjectName(QStringLiteral("archivePassphraseDialog"));
  auto* column = new QVBoxLayout(this);
  auto* heading = new QLabel(title, this);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  column->addWidget(heading);
  _field = new QLineEdit(this);
  _field->setEchoMode(QLineEdit::Password);
  _field->setPlaceholderText(bySection("settingsTab.other.chatArchive", "Passphrase", "口令"));
  column->addWidget(_field);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(q(t().general.cancel()), QDialogButtonBox::RejectRole);
  _action = buttons->addButton(action, QDialogButtonBox::AcceptRole);
  _action->setDefault(true);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(_field, &QLineEdit::returnPressed, this, &QDialog::accept);
  setMinimumWidth(340);
  _field->setFocus();
}

std::optional<QString> promptArchivePassphrase(QWidget* parent, const QString& title,
                                               const QString& action) {
  // exec() runs a nested event loop in which the parent may be destroyed and take the dialog with
  // it. The QPointer then turns null, which prevents a read and a second delete.
  QPointer<ArchivePassphraseDialog> dialog = new ArchivePassphraseDialog(title, action, parent);
  const int result = dialog->exec();
  if (!dialog) return std::nullopt;
  // The text is copied out first because the field dies with the dialog.
  const QString text = dialog->field()->text();
  delete dialog;
  if (result != QDialog::Accepted) return std::nullopt;
  return text;
}

}  // namespace zt::app
