#pragma once
// The passphrase prompt of chat archive export and import: one hidden field; the text comes
// back as typed (untrimmed), none when cancelled.

#include <QDialog>
#include <QString>
#include <optional>

class QLineEdit;
class QPushButton;

namespace zt::app {

class ArchivePassphraseDialog : public QDialog {
  Q_OBJECT
 public:
  ArchivePassphraseDialog(const QString& title, const QString& action, QWidget* parent);
  QLineEdit* field() const { return _field; }
  QPushButton* actionButton() const { return _action; }

 private:
  QLineEdit* _field;
  QPushButton* _action;
};

std::optional<QString> promptArchivePassphrase(QWidget* parent, const QString& title,
                                               const QString& action);

}  // namespace zt::app
