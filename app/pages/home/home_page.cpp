/*
 * Keeps two bodies in one stacked widget and picks between them by the page's own width: index 0
 * is the wide body, index 1 the narrow one. With a shell maker in the hooks a body is an empty
 * host that stays, while the shell inside it comes and goes as the width crosses
 * kDesktopLayoutWidth; without one it is a device list that stays built. Resizes lead to
 * chooseLayout, theme and language changes to a posted remake of the wide shell, and setDevices to
 * a refill of whichever lists exist. The start hooks are posted by the constructor, so they run
 * after it has returned.
 */
#include "app/pages/home/home_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/pages/mobile/mobile_shell_page.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/zentrove_logo.h"
#include "platform/json/mapper.h"

namespace zt::app {

namespace {

// Data and size are handed over together, so the name needs no terminating zero.
QString typeText(common::DeviceType type) {
  // The protocol's own name of the type.
  return QString::fromUtf8(platform::json::enumName(type).data(),
                           qsizetype(platform::json::enumName(type).size()));
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(20);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

QListWidget* deviceList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QStringLiteral("nearbyDevices"));
  list->setFrameShape(QFrame::NoFrame);
  list->setSpacing(4);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  return list;
}

QLabel* emptyNote(QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(t().chatUi.noOnlineContacts()), parent);
  label->setAlignment(Qt::AlignCenter);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

// An IP address wins over signaling: discovery methods are looked at when the device has no IP.
// With neither, the address stays empty.
NearbyDeviceRow rowForDevice(const common::Device& device) {
  QString address;
  if (device.ip) {
    address = QString::fromStdString(*device.ip);
    if (device.port > 0) address += QStringLiteral(":%1").arg(device.port);
  } else {
    // The loop runs to the end, so with several signaling methods the last one gives the address.
    for (const common::DiscoveryMethod& method : device.discoveryMethods) {
      if (const auto* signaling = std::get_if<common::SignalingDiscovery>(&method))
        address = QString::fromStdString(signaling->signalingServer);
    }
  }
  return {QString::fromStdString(device.alias), typeText(device.deviceType), address};
}

HomePage::HomePage(HomeTab startTab, bool fromAppStart, HomePageHooks hooks, QWidget* parent)
    : QWidget(parent), _startTab(startTab), _fromAppStart(fromAppStart), _hooks(std::move(hooks)) {
  // Lightness runs from 0 to 255, so 128 splits it in half. changeEvent uses the same test and
  // compares with this value.
  _shownDark = palette().color(QPalette::Window).lightness() < 128;
  setObjectName(QStringLiteral("homePage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _body = new QStackedWidget(this);
  if (_hooks.makeDesktopShell) {
    _desktopHost = new QWidget(_body);
    _desktopHost->setObjectName(QStringLiteral("desktopShell"));
    auto* host = new QVBoxLayout(_desktopHost);
    host->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(_desktopHost);
  } else {
    _body->addWidget(buildDesktopBody());
  }
  if (_hooks.makeMobileShell) {
    _mobileHost = new QWidget(_body);
    _mobileHost->setObjectName(QStringLiteral("mobileShell"));
    auto* host = new QVBoxLayout(_mobileHost);
    host->setContentsMargins(0, 0, 0, 0);
    _body->addWidget(_mobileHost);
  } else {
    _body->addWidget(buildMobileBody());
  }
  layout->addWidget(_body);
  // A page that is not laid out yet still has its initial width, so this first choice may be
  // reversed by the first resizeEvent.
  chooseLayout();
  // Brings the lists and their notes to the empty state, so a fallback body starts with its note
  // rather than a blank list.
  setDevices({});
  // Once the page is part of the window: its tab first, then the rest of the start.
  QTimer::singleShot(0, this, [this] {
    // The timer has the page as its context, so a page destroyed before the event loop turns drops
    // both calls.
    if (_hooks.changeTab) _hooks.changeTab(_startTab);
    if (_hooks.postInit) _hooks.postInit(_fromAppStart);
  });
}

QWidget* HomePage::buildDesktopBody() {
  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("desktopShell"));
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* contacts = new QWidget(body);
  contacts->setObjectName(QStringLiteral("contactsPane"));
  contacts->setFixedWidth(320);
  contacts->setAutoFillBackground(true);
  contacts->setBackgroundRole(QPalette::Base);
  auto* column = new QVBoxLayout(contacts);
  column->setContentsMargins(16, 20, 16, 16);
  column->addWidget(heading(QString::fromUtf8(t().chatUi.nearbyDevices()), contacts));
  _desktopList = deviceList(contacts);
  // The list and the note below have the same stretch and setDevices shows one of them at a time,
  // so the visible one fills the column.
  column->addWidget(_desktopList, 1);
  _desktopEmpty = emptyNote(contacts);
  column->addWidget(_desktopEmpty, 1);
  row->addWidget(contacts);

  auto* main = new QWidget(body);
  auto* center = new QVBoxLayout(main);
  center->addStretch(1);
  center->addWidget(new ZentroveLogo(main, 160), 0, Qt::AlignCenter);
  center->addStretch(1);
  row->addWidget(main, 1);
  return body;
}

QWidget* HomePage::buildMobileBody() {
  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("mobileShell"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 20, 16, 16);
  column->addWidget(heading(QString::fromUtf8(t().chatUi.nearbyDevices()), body));
  _mobileList = deviceList(body);
  column->addWidget(_mobileList, 1);
  _mobileEmpty = emptyNote(body);
  column->addWidget(_mobileEmpty, 1);
  return body;
}

// A null list is accepted, because a body made by a shell hook has none. An item built with the
// list as its parent appends itself, so no add call follows.
void HomePage::fillList(QListWidget* list) const {
  if (!list) return;
  list->clear();
  for (const NearbyDeviceRow& device : _devices) {
    auto* item = new QListWidgetItem(list);
    item->setText(device.alias + QStringLiteral("\n") + device.deviceType + QStringLiteral(" · ") +
                  device.address);
    // The address is also kept apart from the text, so it can be read back without splitting the
    // row's label.
    item->setData(Qt::UserRole, device.address);
    item->setSizeHint(QSize(0, 56));
  }
}

// The rows are stored even when neither list exists, so deviceCount is right with shells too. A
// list and its note are created together, so testing the list covers both.
void HomePage::setDevices(const std::vector<NearbyDeviceRow>& devices) {
  _devices = devices;
  fillList(_desktopList);
  fillList(_mobileList);
  const bool none = _devices.empty();
  if (_desktopList) {
    _desktopList->setVisible(!none);
    _desktopEmpty->setVisible(none);
  }
  if (_mobileList) {
    _mobileList->setVisible(!none);
    _mobileEmpty->setVisible(none);
  }
}

void HomePage::setActiveTab(HomeTab tab) {
  _activeTab = tab;
}

int HomePage::deviceCount() const {
  return static_cast<int>(_devices.size());
}

// Can be called as often as wanted: a shell is made or deleted when the width has changed sides,
// not on each resize. From 900 to 800 pixels the wide shell stays with its state; from 700 to 699
// it is deleted and the narrow one is made.
void HomePage::chooseLayout() {
  // The page fills the window, so its width is the window's.
  const bool desktop = width() >= kDesktopLayoutWidth;
  if (_desktopHost) {
    if (desktop && !_desktopShell) {
      _desktopShell = _hooks.makeDesktopShell(_desktopHost);
      _desktopHost->layout()->addWidget(_desktopShell);
    } else if (!desktop && _desktopShell) {
      // Deleting a widget also takes it out of its layout. The pointer must be cleared, since the
      // tests here and in changeEvent read it as "there is a shell".
      delete _desktopShell;
      _desktopShell = nullptr;
    }
  }
  if (_mobileHost) {
    if (!desktop && !_mobileShell) {
      _mobileShell = _hooks.makeMobileShell(_mobileHost);
      _mobileHost->layout()->addWidget(_mobileShell);
    } else if (desktop && _mobileShell) {
      delete _mobileShell;
      _mobileShell = nullptr;
    }
  }
  // The indexes rest on the constructor adding the wide body first; isDesktopLayout reads the same
  // index.
  _body->setCurrentIndex(desktop ? 0 : 1);
}

// The cast gives null in the wide layout and for a narrow shell of another class, and the answer
// is then false, so the caller can handle the back action itself.
bool HomePage::popPage() {
  auto* shell = qobject_cast<MobileShellPage*>(_mobileShell);
  return shell && shell->popPage();
}

void HomePage::popToRoot() {
  if (auto* shell = qobject_cast<MobileShellPage*>(_mobileShell)) shell->popToRoot();
}

// The wide shell is the one replaced here; MobileShellPage recolours and retranslates itself in
// its own changeEvent.
void HomePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  const QEvent::Type type = event->type();
  if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange) {
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    // One theme switch can arrive as more than one palette event. The first records the new
    // brightness and the others end here, as does a change from one dark palette to another.
    if (dark == _shownDark) return;
    _shownDark = dark;
  } else if (type != QEvent::LanguageChange) {
    return;
  }
  // Without a wide shell there is nothing to replace, and a later one is made under the new theme
  // and language. The flag folds a theme and a language change in the same turn into one remake.
  if (!_desktopShell || _remakeScheduled) return;
  // After the event: the shell may be in the middle of handling it.
  _remakeScheduled = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the remake, so a change that arrives while the new shell is being made can
    // schedule another.
    _remakeScheduled = false;
    remakeDesktopShell();
  });
}

void HomePage::remakeDesktopShell() {
  // Tested again because a resize between the event and this call may have deleted the shell.
  if (!_desktopShell || !_desktopHost) return;
  // The draft has to be copied out before the delete, which destroys the field with the shell.
  const auto* oldField = _desktopShell->findChild<QPlainTextEdit*>(QStringLiteral("messageField"));
  const QString draft = oldField ? oldField->toPlainText() : QString();
  delete _desktopShell;
  _desktopShell = _hooks.makeDesktopShell(_desktopHost);
  _desktopHost->layout()->addWidget(_desktopShell);
  if (draft.isEmpty()) return;
  // The conversation comes back with the shell's first frame.
  QPointer<QWidget> shell = _desktopShell;
  QTimer::singleShot(0, this, [shell, draft] {
    // The shell may have been deleted by a switch to the narrow layout, or replaced by a further
    // remake, before this runs.
    if (!shell) return;
    // Filled in only while the field is empty, so text that is already there is not overwritten.
    if (auto* field = shell->findChild<QPlainTextEdit*>(QStringLiteral("messageField")))
      if (field->toPlainText().isEmpty()) field->setPlainText(draft);
  });
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  chooseLayout();
}

}  // namespace zt::app
