/*
 * Prompts for a PIN and publishes it through pin() only after acceptance. The confirm button and
 * Enter in the field share one handler that stores the text and then accepts; cancelling goes to
 * reject() and stores nothing. Whether the warning appears is fixed at construction, so another
 * attempt with a different state needs a new dialog.
 */
#include "app/widget/dialogs/pin_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

constexpr int kInvalidPinGap = 8;
constexpr int kDialogWidth = 320;

QString tr8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PinDialog::PinDialog(bool showInvalidPin, QWidget* parent)
    : QDialog(parent),
      _field(new QLineEdit(this)),
      _invalid(new QLabel(tr8(t().web.invalidPin()), this)),
      _confirm(new QPushButton(tr8(t().general.confirm()), this)),
      _cancel(new QPushButton(tr8(t().general.cancel()), this)) {
  setObjectName(QStringLiteral("PinDialog"));
  setWindowTitle(tr8(t().dialogs.pin.title()));
  setModal(true);
  setMinimumWidth(kDialogWidth);

  auto* title = new QLabel(tr8(t().dialogs.pin.title()), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  title->setFont(titleFont);

  _field->setEchoMode(QLineEdit::Password);
  _invalid->setStyleSheet(QStringLiteral("color: #FF9800;"));
  // The label is created in either case, so invalidPinLabel() is never null, but it stays hidden
  // unless asked for.
  _invalid->setVisible(showInvalidPin);
  _confirm->setDefault(true);
  _confirm->setAutoDefault(true);
  _cancel->setAutoDefault(false);

  auto* column = new QVBoxLayout(this);
  column->addWidget(title);
  column->addSpacing(12);
  column->addWidget(_field);
  // The gap is added along with the label; on its own it would leave 8 px of extra space under the
  // field.
  if (showInvalidPin) {
    column->addSpacing(kInvalidPinGap);
    column->addWidget(_invalid);
  }
  column->addSpacing(12);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  actions->addWidget(_cancel);
  actions->addWidget(_confirm);
  column->addLayout(actions);

  // The text as typed: not trimmed, and an empty PIN is still a PIN.
  auto accept = [this] {
    // The PIN is stored first, so it is available when the accepted signal goes out.
    _pin = _field->text();
    QDialog::accept();
  };
  connect(_confirm, &QPushButton::clicked, this, accept);
  connect(_field, &QLineEdit::returnPressed, this, accept);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  _field->setFocus();
}

}  // namespace zt::app
