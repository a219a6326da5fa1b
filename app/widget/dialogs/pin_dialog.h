#pragma once
// The sender's PIN prompt: a hidden-text field with the focus, "Invalid PIN" under it when the
// previous PIN was wrong, Cancel and Confirm. Confirm and Enter give the text as typed (empty
// included); Cancel, Escape and closing the window give no PIN.

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zt::app {

class PinDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PinDialog(bool showInvalidPin, QWidget* parent = nullptr);

  // The PIN once accepted; none while open or after a dismissal.
  std::optional<QString> pin() const { return _pin; }

  QLineEdit* field() const { return _field; }
  QLabel* invalidPinLabel() const { return _invalid; }
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* cancelButton() const { return _cancel; }

 private:
  QLineEdit* _field;
  QLabel* _invalid;
  QPushButton* _confirm;
  QPushButton* _cancel;
  std::optional<QString> _pin;
};

}  // namespace zt::app
