/*
 * Shows a short localized message with one closing button, without blocking the caller. open()
 * creates the notice, sets its lifetime and modality and shows it; the button then accepts and so
 * closes it.
 */
#include "app/widget/dialogs/encryption_disabled_notice.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"
#include "app/widget/settings_texts.h"

namespace zt::app {

EncryptionDisabledNotice::EncryptionDisabledNotice(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("encryptionDisabledNotice"));
  const auto& texts = t().dialogs.encryptionDisabledNotice;
  setWindowTitle(q(texts.title()));
  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(q(texts.title()), this);
  QFont font = title->font();
  font.setBold(true);
  title->setFont(font);
  column->addWidget(title);
  auto* content = new QLabel(q(texts.content()), this);
  content->setWordWrap(true);
  column->addWidget(content);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(q(t().general.close()), QDialogButtonBox::AcceptRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  column->addWidget(buttons);
  setMinimumWidth(360);
}

EncryptionDisabledNotice* EncryptionDisabledNotice::open(QWidget* parent) {
  auto* notice = new EncryptionDisabledNotice(parent);
  // The notice deletes itself once closed, so the returned pointer must not be used after that.
  notice->setAttribute(Qt::WA_DeleteOnClose);
  // Modality has to be set before show(), as changing it on a visible window has no effect. Only
  // the parent's window chain is blocked.
  notice->setWindowModality(Qt::WindowModal);
  notice->show();
  return notice;
}

}  // namespace zt::app
