#include "app/pages/transfer/receive_page.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/pages/chat/shell_widgets.h"
#include "app/pages/transfer/receive_options_page.h"
#include "app/pages/zentrove_app.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

namespace {

constexpr int kMaxWidth = 600;
constexpr int kCompactBelowHeight = 600;
constexpr int kMessageCardHeight = 100;
constexpr QRgb kOrange = 0xFFFF9800;

ShellIcon deviceIcon(common::DeviceType type) {
  switch (type) {
    case common::DeviceType::mobile:
      return ShellIcon::smartphone;
    case common::DeviceType::desktop:
      return ShellIcon::computer;
    case common::DeviceType::web:
      return ShellIcon::globe;
    case common::DeviceType::headless:
      return ShellIcon::terminal;
    case common::DeviceType::server:
      return ShellIcon::server;
  }
  return ShellIcon::computer;
}

QPushButton* actionButton(const QString& text, const QIcon& icon, const char* name,
                          QWidget* parent) {
  auto* b = new QPushButton(icon, text, parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setMinimumHeight(40);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QHBoxLayout* centredRow(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->setSpacing(20);
  row->addStretch(1);
  column->addLayout(row);
  return row;
}

}  // namespace

DeviceBadge::DeviceBadge(QColor background, QColor text, const QString& label, QWidget* parent)
    : QLabel(label, parent) {
  setColors(background, text);
}

void DeviceBadge::setColors(QColor background, QColor text) {
  setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 5px; "
                               "padding: 2px 8px; }")
                    .arg(background.name(), text.name()));
}

ReceivePage::ReceivePage(std::shared_ptr<ReceivePageVm> vm, QWidget* parent)
    : QWidget(parent), _vm(std::move(vm)) {
  setObjectName(QStringLiteral("receivePage"));
  openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(20, 30, 20, 30);
  _content = new QWidget(this);
  _content->setMaximumWidth(kMaxWidth);
  outer->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addStretch(1);

  _icon = new QLabel(_content);
  _icon->setAlignment(Qt::AlignCenter);
  column->addWidget(_icon);
  column->addSpacing(10);
  _name = new QLabel(_content);
  _name->setObjectName(QStringLiteral("senderName"));
  _name->setAlignment(Qt::AlignCenter);
  column->addWidget(_name);
  column->addSpacing(10);
  QHBoxLayout* badges = centredRow(column);
  badges->setSpacing(10);
  const QColor badgeBg = palette().color(QPalette::AlternateBase);
  const QColor badgeText = palette().color(QPalette::Text);
  _address = new DeviceBadge(badgeBg, badgeText, QString(), _content);
  _address->setObjectName(QStringLiteral("addressBadge"));
  _address->setCursor(Qt::PointingHandCursor);
  _address->installEventFilter(this);
  _model = new DeviceBadge(badgeBg, badgeText, QString(), _content);
  _model->setObjectName(QStringLiteral("modelBadge"));
  badges->addWidget(_address);
  badges->addWidget(_model);
  badges->addStretch(1);
  column->addSpacing(40);
  _subtitle = new QLabel(_content);
  _subtitle->setObjectName(QStringLiteral("receiveSubtitle"));
  _subtitle->setAlignment(Qt::AlignCenter);
  _subtitle->setWordWrap(true);
  column->addWidget(_subtitle);

  column->addSpacing(20);
  _message = new QPlainTextEdit(_content);
  _message->setObjectName(QStringLiteral("messageCard"));
  _message->setReadOnly(true);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _message->setFixedHeight(kMessageCardHeight);
  column->addWidget(_message);
  _textActions = new QWidget(_content);
  auto* textColumn = new QVBoxLayout(_textActions);
  textColumn->setContentsMargins(0, 10, 0, 0);
  QHBoxLayout* textRow = centredRow(textColumn);
  QPushButton* copy = actionButton(tr8(t().general.copy()), QIcon(), "copyButton", _textActions);
  QPushButton* open = actionButton(tr8(t().general.open()), QIcon(), "openButton", _textActions);
  makePrimary(open);
  textRow->addWidget(copy);
  textRow->addWidget(open);
  textRow->addStretch(1);
  column->addWidget(_textActions);
  column->addStretch(1);

  // The action bar: text offers close; a cancelled offer tells so; others are answered.
  _closeRow = new QWidget(_content);
  auto* closeColumn = new QVBoxLayout(_closeRow);
  closeColumn->setContentsMargins(0, 0, 0, 0);
  closeColumn->setSpacing(20);
  _canceled = new QLabel(tr8(t().receivePage.canceled()), _closeRow);
  _canceled->setObjectName(QStringLiteral("canceledNotice"));
  _canceled->setAlignment(Qt::AlignCenter);
  _canceled->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kOrange).name()));
  closeColumn->addWidget(_canceled);
  QHBoxLayout* closeRow = centredRow(closeColumn);
  QPushButton* close = actionButton(tr8(t().general.close()), QIcon(), "closeButton", _closeRow);
  closeRow->addWidget(close);
  closeRow->addStretch(1);
  column->addWidget(_closeRow);

  _offerActions = new QWidget(_content);
  auto* offerColumn = new QVBoxLayout(_offerActions);
  offerColumn->setContentsMargins(0, 0, 0, 0);
  offerColumn->setSpacing(20);
  QHBoxLayout* optionsRow = centredRow(offerColumn);
  auto* options = new QPushButton(shellIcon(ShellIcon::settings, QColor(0xFF4B5563), 18),
                                  tr8(t().receiveOptionsPage.title()), _offerActions);
  options->setObjectName(QStringLiteral("optionsButton"));
  options->setFlat(true);
  optionsRow->addWidget(options);
  optionsRow->addStretch(1);
  QHBoxLayout* answerRow = centredRow(offerColumn);
  QPushButton* decline =
      actionButton(tr8(t().general.decline()), shellIcon(ShellIcon::close, Qt::white, 18),
                   "declineButton", _offerActions);
  QPushButton* accept =
      actionButton(tr8(t().general.accept()), shellIcon(ShellIcon::check, Qt::white, 18),
                   "acceptButton", _offerActions);
  makePrimary(accept);
  answerRow->addWidget(decline);
  answerRow->addWidget(accept);
  answerRow->addStretch(1);
  column->addWidget(_offerActions);

  connect(copy, &QPushButton::clicked, this, [this] {
    QApplication::clipboard()->setText(QString::fromStdString(_vm->offer().message.value_or("")));
    if (showCopied) showCopied();
    _vm->onAccept();
    leave();
  });
  connect(open, &QPushButton::clicked, this, [this] {
    const ReceiveOffer& offer = _vm->offer();
    // Only a web link reaches the opener (the button shows for nothing else).
    if (offer.message && isWebLink(*offer.message) && openUrl)
      openUrl(QString::fromStdString(*offer.message));
    _vm->onAccept();
    leave();
  });
  connect(close, &QPushButton::clicked, this, [this] {
    if (_vm->offer().message)
      _vm->onAccept();
    else
      _vm->onClose();
    leave();
  });
  connect(options, &QPushButton::clicked, this, &ReceivePage::openOptions);
  connect(decline, &QPushButton::clicked, this, [this] {
    _vm->onDecline();
    leave();
  });
  connect(accept, &QPushButton::clicked, this, [this] { _vm->onAccept(); });

  connect(_vm.get(), &ReceivePageVm::changed, this, &ReceivePage::rebuild);
  rebuild();
  // On the first frame every offered file is selected under its own name.
  QPointer<ReceivePage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    FileNameSelection all;
    for (const common::FileDto& f : self->_vm->offer().files) all.emplace_back(f.id, f.fileName);
    self->_vm->setSelection(std::move(all));
  });
}

ReceivePage::~ReceivePage() {
  // The offer's selection goes with the page.
  disconnect(_vm.get(), nullptr, this, nullptr);
  _vm->setSelection({});
}

QPushButton* ReceivePage::button(const char* name) const {
  return findChild<QPushButton*>(QString::fromLatin1(name));
}

bool ReceivePage::isEmptyPage() const {
  return !_vm->offer().status && !_vm->offer().message;
}

void ReceivePage::leave() {
  if (_left) return;
  _left = true;
  emit closed();
  // Every pop declines once more; the view model ignores it after an answer.
  _vm->onDecline();
}

void ReceivePage::openOptions() {
  auto* page = new ReceiveOptionsPage(_vm);
  if (showOptions) {
    showOptions(page);
    return;
  }
  QDialog dialog(this);
  dialog.setWindowTitle(tr8(t().receiveOptionsPage.title()));
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(0, 0, 0, 0);
  page->setParent(&dialog);
  column->addWidget(page);
  dialog.resize(std::min(width(), kMaxWidth), std::max(height(), 400));
  dialog.exec();
}

void ReceivePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rebuild();
}

bool ReceivePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _address && event->type() == QEvent::MouseButtonRelease) {
    _showFullAddress = !_showFullAddress;
    rebuild();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ReceivePage::rebuild() {
  const ReceiveOffer& offer = _vm->offer();
  _lastStatus = offer.status;
  const bool empty = isEmptyPage();
  _content->setVisible(!empty);
  if (empty) return;
  const bool hasMessage = offer.message.has_value();
  const bool compact = hasMessage && height() < kCompactBelowHeight;
  layout()->setContentsMargins(20, compact ? 20 : 30, 20, compact ? 20 : 30);

  _icon->setVisible(!compact);
  _icon->setPixmap(
      shellIcon(deviceIcon(offer.sender.deviceType), palette().color(QPalette::Text), 64)
          .pixmap(64, 64));
  QFont nameFont = font();
  nameFont.setPixelSize(compact ? 32 : 48);
  _name->setFont(nameFont);
  const QString name = QString::fromStdString(offer.favoriteAlias.value_or(offer.sender.alias));
  // Scaled down to fit the width: elided rather than wrapped.
  _name->setText(
      QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, std::max(100, _content->width())));
  if (!offer.sender.ip)
    _address->setText(tr8(t().chatUi.webRtc()));
  else
    _address->setText(_showFullAddress ? QString::fromStdString(*offer.sender.ip)
                                       : QStringLiteral("#") +
                                             QString::fromStdString(visualId(*offer.sender.ip)));
  _model->setVisible(offer.sender.deviceModel.has_value());
  _model->setText(QString::fromStdString(offer.sender.deviceModel.value_or("")));

  QString subtitle;
  if (!hasMessage)
    subtitle = QString::fromStdString(t().receivePage.subTitle(qint64(offer.files.size())));
  else if (offer.isLink)
    subtitle = tr8(t().receivePage.subTitleLink());
  else
    subtitle = tr8(t().receivePage.subTitleMessage());
  _subtitle->setText(subtitle);
  QFont subtitleFont = font();
  if (!compact) subtitleFont.setPixelSize(22);  // the large title style; compact: plain
  _subtitle->setFont(subtitleFont);

  _message->setVisible(hasMessage);
  _textActions->setVisible(hasMessage);
  if (hasMessage && _message->toPlainText() != QString::fromStdString(*offer.message))
    _message->setPlainText(QString::fromStdString(*offer.message));
  button("openButton")->setVisible(offer.isLink);

  // An offer that failed before it could be answered ends the page with its error.
  const bool failed = !hasMessage && offer.error.has_value();
  const bool canceled =
      !hasMessage && (failed || offer.status == common::SessionStatus::canceledBySender);
  _closeRow->setVisible(hasMessage || canceled);
  _canceled->setVisible(canceled);
  _canceled->setText(failed ? QString::fromStdString(*offer.error)
                            : tr8(t().receivePage.canceled()));
  button("closeButton")
      ->setIcon(
          shellIcon(hasMessage ? ShellIcon::close : ShellIcon::check, QColor(0xFF4B5563), 18));
  _offerActions->setVisible(!hasMessage && !canceled);
  button("acceptButton")->setEnabled(!_vm->selection().empty());
  button("declineButton")
      ->setStyleSheet(offer.flatDecline
                          ? QStringLiteral("QPushButton { border: none; padding: 0 16px; }")
                          : QStringLiteral("QPushButton { background: #B3261E; color: white; "
                                           "border: none; border-radius: 6px; padding: 0 16px; }"));
}

ReceivePage* pushReceivePage(ZentroveApp& root, std::shared_ptr<ReceivePageVm> vm) {
  auto* page = new ReceivePage(std::move(vm));
  QObject::connect(page, &ReceivePage::closed, &root, [&root, page] { root.removePage(page); });
  root.pushPage(page, [page] { page->leave(); });
  return page;
}

}  // namespace zt::app
