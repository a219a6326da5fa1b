/*
 * Builds a window that lists the targets of one group file send. memberRows() creates the list for
 * both forms, and buildGroupTransferDetails() wraps it in a plain dialog or in a
 * CustomBottomSheet. The texts are copied out of the aggregate while building, so later changes to
 * the aggregate do not show until the window is built again.
 */
#include "app/widget/chat/group_transfer_details.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/provider/locale/locale_settings.h"
#include "app/widget/chat/transfer_view.h"
#include "app/widget/dialogs/custom_bottom_sheet.h"

namespace zt::app {

namespace {

constexpr int kDialogListWidth = 360;
constexpr int kSheetListMaxHeight = 320;
constexpr int kDenseRow = 44;
constexpr int kRow = 56;

// Passes the length along because a string_view need not end in a zero byte.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* smallMuted(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(12);
  label->setFont(f);
  label->setStyleSheet(QStringLiteral("color: #6B7280;"));
  return label;
}

QListWidget* memberRows(const GroupFileTransferAggregate& aggregate, int rowHeight,
                        QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QStringLiteral("groupTransferMembers"));
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  for (const std::string& fingerprint : aggregate.targetFingerprints) {
    const auto alias = aggregate.memberAliasByFingerprint.find(fingerprint);
    // A target without an alias shows its fingerprint as the title and gets no subtitle, so the
    // fingerprint does not appear twice.
    const bool known = alias != aggregate.memberAliasByFingerprint.end();
    auto* item = new QListWidgetItem(list);
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("member:") + QString::fromStdString(fingerprint));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addStretch(1);
    auto* title = new QLabel(QString::fromStdString(known ? alias->second : fingerprint), row);
    title->setObjectName(QStringLiteral("memberTitle"));
    // Ignored lets the label shrink below the width of its text, so a long name or fingerprint
    // does not push the status out of the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title);
    if (known) {
      QLabel* sub = smallMuted(QString::fromStdString(fingerprint), row);
      sub->setObjectName(QStringLiteral("memberSubtitle"));
      sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      texts->addWidget(sub);
    }
    // Together with the stretch above the title, this centres one or two lines vertically in the
    // fixed row height.
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    QLabel* status =
        smallMuted(QString::fromStdString(memberStatusLabel(aggregate, fingerprint)), row);
    status->setObjectName(QStringLiteral("memberStatus"));
    layout->addWidget(status);
    // The list takes the row height from the item and not from the widget set on it, so it must be
    // given here. The width of 0 leaves the row to the width of the list.
    item->setSizeHint(QSize(0, rowHeight));
    list->setItemWidget(item, row);
  }
  return list;
}

}  // namespace

std::unique_ptr<QDialog> buildGroupTransferDetails(const GroupFileTransferAggregate& aggregate,
                                                   GroupTransferDetailsForm form, QWidget* parent) {
  const QString name = QString::fromStdString(aggregate.groupName);
  if (form == GroupTransferDetailsForm::sheet) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(name, content);
    title->setObjectName(QStringLiteral("groupTransferTitle"));
    QFont f = title->font();
    f.setPointSize(18);
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    QListWidget* list = memberRows(aggregate, kRow, content);
    list->setFrameShape(QFrame::NoFrame);
    // Three members give 3 * 56 + 4 = 172 pixels; six would give 340, so from there the height
    // stays at 320 and the list scrolls.
    list->setFixedHeight(std::min(
        kSheetListMaxHeight, static_cast<int>(aggregate.targetFingerprints.size()) * kRow + 4));
    column->addWidget(list);
    return std::make_unique<CustomBottomSheet>(QString(), QString(), content, parent);
  }
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setWindowTitle(name);
  auto* column = new QVBoxLayout(dialog.get());
  QListWidget* list = memberRows(aggregate, kDenseRow, dialog.get());
  list->setFixedWidth(kDialogListWidth);
  column->addWidget(list);
  auto* buttons = new QDialogButtonBox(dialog.get());
  // The reject role makes a click emit rejected() from the button box, which the connection below
  // turns into closing the dialog.
  QPushButton* close = buttons->addButton(q(t().general.close()), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("closeButton"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  column->addWidget(buttons);
  return dialog;
}

}  // namespace zt::app
