#pragma once
// The text picker's prompt: "Type message", a multi-line field with the focus (Enter starts a
// new line), Cancel and Confirm. Confirm gives the text as typed, empty included.

#include <QDialog>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace zt::app {

class MessageInputDialog : public QDialog {
  Q_OBJECT
 public:
  explicit MessageInputDialog(QWidget* parent = nullptr);

  std::optional<QString> text() const { return _text; }
  QPlainTextEdit* field() const { return _field; }
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* cancelButton() const { return _cancel; }

 private:
  QPlainTextEdit* _field;
  QPushButton* _confirm;
  QPushButton* _cancel;
  std::optional<QString> _text;
};

}  // namespace zt::app
