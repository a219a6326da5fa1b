#pragma once
// The rows and fields every settings pane is made of. They take their texts ready-made and
// read no settings themselves; what they show afterwards is updated by the pane's refreshers.

#include <QFrame>
#include <QString>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QAbstractButton;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zt::app {

inline constexpr int kValueColumnWidth = 170;

// A scrolling column: the pane title in a headline style, then the cards.
QWidget* paneBody(const QString& title, const std::vector<QWidget*>& cards, QWidget* parent);

// A rounded, bordered card with its title above its rows.
class SettingsCard : public QFrame {
  Q_OBJECT
 public:
  SettingsCard(const QString& title, QWidget* parent);
  void addRow(QWidget* row);
  // A small, muted text under the rows above it.
  QLabel* addHint(const QString& text);

 private:
  QVBoxLayout* _rows;
};

// The label taking the free width, then the control in a column 170 pixels wide.
QWidget* valueRow(const QString& label, QWidget* control, QWidget* parent);
// A flat button showing the value on one line, cut with an ellipsis.
QWidget* buttonRow(const QString& label, QPushButton*& button, std::function<void()> onTap,
                   QWidget* parent);
// Sets a button's text, elided to the value column.
void setButtonValue(QPushButton* button, const QString& value);

// A button that reads as text on the page (selected: in the accent colour on a light tint).
// The program's style fills buttons with the primary colour and light text, which would
// vanish on the page's light surface once the fill is gone.
void styleAsTextButton(QAbstractButton* button, bool selected = false);
// The label, then a switch.
QWidget* toggleRow(const QString& label, QCheckBox*& toggle, std::function<void(bool)> onChange,
                   QWidget* parent);
// The label, then the buttons in a row.
QWidget* controlRow(QLabel*& label, const std::vector<QWidget*>& buttons, QWidget* parent);
QToolButton* tinyIconButton(const QString& tooltip, const QIcon& icon, QWidget* parent);

// A centred text field; every edit goes to onEdit, whose answer (empty: none) shows as the
// field's error line.
class TextFieldTv : public QWidget {
  Q_OBJECT
 public:
  TextFieldTv(const QString& label, std::function<QString(const QString&)> onEdit, QWidget* parent);
  QLineEdit* edit() const { return _edit; }
  // Replaces the text unless it is what the field holds already.
  void showText(const QString& text);
  void setError(const QString& error);  // empty: no error
  QLabel* errorLabel() const { return _error; }

 private:
  QLineEdit* _edit;
  QLabel* _error;
};

// A flat button showing the text; pressing it opens a dialog with the actions above a text
// field, every edit going to onEdit.
class TextFieldWithActions : public QWidget {
  Q_OBJECT
 public:
  using Actions = std::function<std::vector<QWidget*>(QWidget* parent, QLineEdit* field)>;
  TextFieldWithActions(const QString& label, std::function<QString()> text,
                       std::function<void(const QString&)> onEdit, Actions actions,
                       QWidget* parent);
  QPushButton* button() const { return _button; }
  void refresh();
  // Opens the edit dialog; returns it (shown, not modal) for tests.
  QWidget* openEditor();

 private:
  QString _label;
  std::function<QString()> _text;
  std::function<void(const QString&)> _onEdit;
  Actions _actions;
  QPushButton* _button;
};

}  // namespace zt::app
