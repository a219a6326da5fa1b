/*
 * Builds modal message dialogs whose buttons each end the dialog through done(). The constructor
 * lays out title, text and an empty button row, which addButton fills afterwards. The factories
 * fetch the localized strings, add one closing button that yields Accepted, and return the dialog
 * without showing it. Showing it is left to the caller, and so is deleting it when there is no
 * parent.
 */
#include "app/widget/dialogs/alert_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

constexpr int kAlertWidth = 360;

// The length is passed along because a string_view need not end in a null byte.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

AlertDialog::AlertDialog(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent),
      _title(new QLabel(title, this)),
      _text(new QLabel(text, this)),
      _buttons(new QHBoxLayout()) {
  setWindowTitle(title);
  setModal(true);
  setMinimumWidth(kAlertWidth);
  QFont titleFont = _title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  _title->setFont(titleFont);
  _text->setWordWrap(true);
  auto* column = new QVBoxLayout(this);
  column->addWidget(_title);
  column->addSpacing(12);
  column->addWidget(_text);
  column->addSpacing(12);
  // The stretch enters the row before any button, so buttons added later gather at the far end.
  _buttons->addStretch(1);
  column->addLayout(_buttons);
}

QPushButton* AlertDialog::addButton(const QString& label, int result, bool primary) {
  auto* button = new QPushButton(label, this);
  // Push buttons inside a QDialog are auto-default from the start, so a non-primary one has to
  // switch it off or it could take Enter when focused.
  button->setAutoDefault(primary);
  button->setDefault(primary);
  connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  _buttons->addWidget(button);
  return button;
}

namespace dialogs {

AlertDialog* errorDialog(const QString& message, QWidget* parent) {
  auto* dialog = new AlertDialog(q(t().dialogs.errorDialog.title()), message, parent);
  dialog->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
  dialog->addButton(q(t().general.close()), QDialog::Accepted, true);
  return dialog;
}

AlertDialog* cannotOpenFileDialog(const QString& path, QWidget* parent) {
  auto* dialog = new AlertDialog(q(t().dialogs.cannotOpenFile.title()),
                                 q(t().dialogs.cannotOpenFile.content(path.toStdString())), parent);
  dialog->addButton(q(t().general.close()), QDialog::Accepted, true);
  return dialog;
}

AlertDialog* noPermissionDialog(QWidget* parent) {
  auto* dialog = new AlertDialog(q(t().dialogs.noPermission.title()),
                                 q(t().dialogs.noPermission.content()), parent);
  dialog->addButton(q(t().general.close()), QDialog::Accepted, true);
  return dialog;
}

}  // namespace dialogs

}  // namespace zt::app
