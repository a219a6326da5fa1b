/*
 * Collects a multi-line message and keeps it apart from the live field. Confirm copies the field
 * into _text and accepts, while Cancel rejects and leaves _text unset. A caller can therefore tell
 * an empty message from a dismissed dialog by whether text() holds a value.
 */
#include "app/widget/dialogs/message_input_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

constexpr int kDialogWidth = 420;

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

MessageInputDialog::MessageInputDialog(QWidget* parent)
    : QDialog(parent),
      _field(new QPlainTextEdit(this)),
      _confirm(new QPushButton(q(t().general.confirm()), this)),
      _cancel(new QPushButton(q(t().general.cancel()), this)) {
  setWindowTitle(q(t().dialogs.messageInput.title()));
  setModal(true);
  setMinimumWidth(kDialogWidth);
  auto* title = new QLabel(windowTitle(), this);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  title->setFont(titleFont);
  // Enter belongs to the field (a new line), so no button may take it as the default.
  _confirm->setAutoDefault(false);
  _cancel->setAutoDefault(false);

  auto* column = new QVBoxLayout(this);
  column->addWidget(title);
  column->addWidget(_field);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  actions->addWidget(_cancel);
  actions->addWidget(_confirm);
  column->addLayout(actions);

  connect(_confirm, &QPushButton::clicked, this, [this] {
    // Copied before accept(), so that code reacting to the accepted signal can already read
    // text().
    _text = _field->toPlainText();
    accept();
  });
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The field takes the focus so that typing can start at once.
  _field->setFocus();
}

}  // namespace zt::app
