#pragma once
// The frame of the small alert dialogs of the transfer screens: a title, a text (selectable
// where the user may want to copy it) and one row of buttons at the end. Each button closes
// the dialog with its own result code.

#include <QDialog>
#include <QString>

class QLabel;
class QHBoxLayout;
class QPushButton;

namespace zt::app {

class AlertDialog : public QDialog {
  Q_OBJECT
 public:
  AlertDialog(const QString& title, const QString& text, QWidget* parent = nullptr);

  // A button that closes the dialog with result; the first added sits at the start.
  QPushButton* addButton(const QString& label, int result, bool primary = false);
  QLabel* textLabel() const { return _text; }
  QLabel* titleLabel() const { return _title; }

 private:
  QLabel* _title;
  QLabel* _text;
  QHBoxLayout* _buttons;
};

// The three alerts of the transfer screens.
namespace dialogs {
// "Error" and the message (selectable), "Close".
AlertDialog* errorDialog(const QString& message, QWidget* parent);
// "Cannot open file" and the path in its sentence, "Close".
AlertDialog* cannotOpenFileDialog(const QString& path, QWidget* parent);
// "No permission" and the hint to grant it, "Close".
AlertDialog* noPermissionDialog(QWidget* parent);
}  // namespace dialogs

}  // namespace zt::app
