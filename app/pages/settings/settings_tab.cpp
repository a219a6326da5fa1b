/*
 * Shows the settings screen as a framed window laid over its parent, or embedded in a page, with a
 * switcher that selects the pane. rebuild() remakes everything, rebuildSwitcher() remakes the
 * navigation around the existing pane, and rebuildPane() replaces the pane inside the layout that
 * rebuildSwitcher() made, so they have to run in that order. The bridge's changed signal leads to
 * refresh(), which runs the current pane's callbacks without building widgets. Further pages are
 * stacked over the window by pushPage() and taken off by popPage().
 */
#include "app/pages/settings/settings_tab.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/pages/settings/settings_rows.h"
#include "app/pages/settings/settings_tab_bridge.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/settings_texts.h"
#include "app/widget/shell_icons.h"
#include "app/widget/snack_bar.h"

namespace zt::app {

namespace {

constexpr int kWideWindowWidth = 980;
constexpr int kNarrowMinWidth = 320;
constexpr int kNarrowMaxWidth = 720;
constexpr int kMinHeight = 520;
constexpr int kMaxHeight = 860;
constexpr int kScreenMargin = 20;
constexpr int kSidebarWidth = 220;

struct PaneEntry {
  SettingsPane pane;
  QString label;
  QStyle::StandardPixmap icon;
};

// The order here is the order in the switcher. Labels are read on each call, so a rebuilt switcher
// picks up the current language.
std::vector<PaneEntry> paneEntries(bool advanced) {
  std::vector<PaneEntry> entries{
      {SettingsPane::general, q(t().settingsTab.general.title()),
       QStyle::SP_FileDialogDetailedView},
      {SettingsPane::receive, q(t().settingsTab.receive.title()), QStyle::SP_ArrowDown},
  };
  if (advanced)
    entries.push_back(
        {SettingsPane::advanced, q(t().settingsTab.advancedSettings()), QStyle::SP_DriveNetIcon});
  entries.push_back(
      {SettingsPane::about, q(t().settingsTab.other.title()), QStyle::SP_MessageBoxInformation});
  return entries;
}

// Untranslated names for object names such as pane_general and paneContent_general, which stay the
// same in each language. The last return covers a value outside the enumeration.
const char* paneName(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::general:
      return "general";
    case SettingsPane::receive:
      return "receive";
    case SettingsPane::advanced:
      return "advanced";
    case SettingsPane::about:
      return "about";
  }
  return "general";
}

}  // namespace

// Works out the wanted size, then cuts it to the space inside the margins and centres it. A wide
// area of 1400 by 1000 asks for 980 by 860 and gets it at x = 20 + (1360 - 980) / 2 = 210, y = 20
// + (960 - 860) / 2 = 70. A narrow one of 400 by 700 asks for 400 by 660 but is placed 360 wide,
// since 20 pixels stay free on each side.
SettingsWindowGeometry settingsWindowGeometry(QSize screen) {
  SettingsWindowGeometry g;
  g.wide = screen.width() >= kSettingsWideWidth;
  const int width =
      g.wide ? kWideWindowWidth : std::clamp(screen.width(), kNarrowMinWidth, kNarrowMaxWidth);
  const int height = std::clamp(screen.height() - 40, kMinHeight, kMaxHeight);
  g.requested = QSize(width, height);
  // Below 40 pixels the margins alone exceed the area; max() then gives an empty space rather than
  // a negative size.
  const QRect space(kScreenMargin, kScreenMargin, std::max(0, screen.width() - 2 * kScreenMargin),
                    std::max(0, screen.height() - 2 * kScreenMargin));
  const QSize placed(std::min(width, space.width()), std::min(height, space.height()));
  g.placed = QRect(QPoint(space.x() + (space.width() - placed.width()) / 2,
                          space.y() + (space.height() - placed.height()) / 2),
                   placed);
  return g;
}

SettingsTab::SettingsTab(SettingsTabBridge& bridge, QWidget* parent, bool embedded)
    : QWidget(parent), _bridge(bridge), _embedded(embedded) {
  setObjectName(QStringLiteral("settingsTab"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _pages = new QStackedWidget(this);
  outer->addWidget(_pages);
  _backdrop = new QWidget(_pages);
  _backdrop->setObjectName(QStringLiteral("settingsBackdrop"));
  _backdrop->setAutoFillBackground(true);
  _pages->addWidget(_backdrop);
  _window = new QFrame(_backdrop);
  _window->setObjectName(QStringLiteral("settingsWindow"));
  _window->setAutoFillBackground(true);
  _window->setStyleSheet(
      QStringLiteral("#settingsWindow { border: 1px solid palette(mid); border-radius: 16px; "
                     "background: palette(base); }"));
  _windowColumn = new QVBoxLayout(_window);
  _windowColumn->setContentsMargins(1, 1, 1, 1);
  _windowColumn->setSpacing(0);
  connect(&_bridge, &SettingsTabBridge::changed, this, &SettingsTab::refresh);
  // An overlay has no layout to size it, so it watches its parent and copies the parent's size.
  // Embedded, it leaves its geometry to the page around it.
  if (parent && !_embedded) parent->installEventFilter(this);
  rebuild();
  if (parent && !_embedded) setGeometry(parent->rect());
  // A hidden widget gets its resize event only when shown, so the window is placed here directly.
  // It must follow rebuild(), which creates the _body that rebuildSwitcher() works on.
  place();
}

// Falls back to the general pane while the advanced one is locked, leaving _pane as it was chosen.
SettingsPane SettingsTab::shownPane() const {
  return _pane == SettingsPane::advanced && !_advancedUnlocked ? SettingsPane::general : _pane;
}

void SettingsTab::selectPane(SettingsPane pane) {
  _pane = pane;
  rebuildSwitcher();
  rebuildPane();
}

// Taps before the threshold only count; the one that reaches kSettingsUnlockTaps unlocks the pane
// and jumps to it, and later ones do nothing. The switcher is rebuilt too because it gains an
// entry.
void SettingsTab::handleVersionTap() {
  if (_advancedUnlocked) return;
  if (++_versionTaps < kSettingsUnlockTaps) return;
  _advancedUnlocked = true;
  _pane = SettingsPane::advanced;
  rebuildSwitcher();
  rebuildPane();
  _bridge.showSnack(std::string(t().settingsTab.other.advancedUnlocked()));
}

// Texts are read when widgets are made, so a language change needs new ones. The selected pane and
// the pages pushed above the window are left as they are.
void SettingsTab::rebuild() {
  while (QLayoutItem* item = _windowColumn->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // Both lived in the old body, which is about to be deleted. Left set, _content would be moved
  // into the new body by rebuildSwitcher().
  _switcher = nullptr;
  _content = nullptr;
  auto* header = new QWidget(_window);
  header->setObjectName(QStringLiteral("windowHeader"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(20, 12, 12, 12);
  auto* title = new QLabel(q(t().settingsTab.title()), header);
  title->setObjectName(QStringLiteral("windowTitle"));
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setBold(true);
  title->setFont(font);
  headerRow->addWidget(title, 1);
  auto* close = new QToolButton(header);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setAutoRaise(true);
  close->setToolTip(q(t().general.close()));
  close->setIcon(shellIcon(ShellIcon::close, palette().color(QPalette::WindowText), 20));
  connect(close, &QToolButton::clicked, this, &SettingsTab::closeScreen);
  headerRow->addWidget(close);
  _windowColumn->addWidget(header);
  auto* line = new QFrame(_window);
  line->setFrameShape(QFrame::HLine);
  _windowColumn->addWidget(line);
  // Embedded, the page around it carries the title and the way back.
  header->setVisible(!_embedded);
  line->setVisible(!_embedded);
  _body = new QWidget(_window);
  _windowColumn->addWidget(_body, 1);
  rebuildSwitcher();
  rebuildPane();
}

void SettingsTab::rebuildSwitcher() {
  const SettingsWindowGeometry g = settingsWindowGeometry(size());
  _wide = g.wide;
  if (QLayout* old = _body->layout()) {
    // The content is kept; only the switcher and the frame around it are made again.
    if (_content) _content->setParent(nullptr);
    while (QLayoutItem* item = old->takeAt(0)) {
      // This can run inside the clicked signal of a button in the old switcher, so widgets are
      // hidden now and deleted later. Deleting the item frees only the layout's entry, not its
      // widget.
      if (QWidget* w = item->widget(); w && w != _content) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    // A widget holds one layout at a time, so the old one must go before a new one can be set on
    // _body.
    delete old;
  }
  QBoxLayout* frame = _wide ? static_cast<QBoxLayout*>(new QHBoxLayout(_body))
                            : static_cast<QBoxLayout*>(new QVBoxLayout(_body));
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  const SettingsPane shown = shownPane();
  if (_wide) {
    auto* sidebar = new QWidget(_body);
    sidebar->setObjectName(QStringLiteral("paneSidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    for (const PaneEntry& e : paneEntries(_advancedUnlocked)) {
      auto* b = new QToolButton(sidebar);
      b->setObjectName(QStringLiteral("pane_") + QLatin1String(paneName(e.pane)));
      b->setText(e.label);
      b->setIcon(style()->standardIcon(e.icon));
      b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      b->setMinimumHeight(40);
      b->setAutoRaise(true);
      b->setCheckable(true);
      b->setChecked(e.pane == shown);
      styleAsTextButton(b, e.pane == shown);
      if (e.pane == shown) {
        QFont f = b->font();
        f.setBold(true);
        b->setFont(f);
      }
      const SettingsPane pane = e.pane;
      // A click toggles the checked state, but selectPane() makes the buttons anew from
      // shownPane(), so clicking the current pane leaves it marked.
      connect(b, &QToolButton::clicked, this, [this, pane] { selectPane(pane); });
      column->addWidget(b);
    }
    column->addStretch(1);
    _switcher = sidebar;
    frame->addWidget(sidebar);
    auto* divider = new QFrame(_body);
    divider->setFrameShape(QFrame::VLine);
    frame->addWidget(divider);
  } else {
    auto* scroll = new QScrollArea(_body);
    scroll->setObjectName(QStringLiteral("paneChips"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedHeight(52);
    auto* chips = new QWidget(scroll);
    auto* row = new QHBoxLayout(chips);
    row->setContentsMargins(12, 8, 12, 8);
    for (const PaneEntry& e : paneEntries(_advancedUnlocked)) {
      auto* chip = new QPushButton(e.label, chips);
      chip->setObjectName(QStringLiteral("pane_") + QLatin1String(paneName(e.pane)));
      chip->setCheckable(true);
      chip->setChecked(e.pane == shown);
      chip->setStyleSheet(QStringLiteral(
          "QPushButton { border: 1px solid palette(mid); border-radius: 14px; padding: 4px 12px;"
          " color: palette(window-text); background: transparent; }"
          "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); "
          "}"));
      const SettingsPane pane = e.pane;
      connect(chip, &QPushButton::clicked, this, [this, pane] { selectPane(pane); });
      row->addWidget(chip);
    }
    row->addStretch(1);
    // setWidget() sizes the strip from its layout, so the chips are added first. The area isn't
    // resizable, so the strip keeps that width and scrolls sideways when the window is narrower.
    scroll->setWidget(chips);
    _switcher = scroll;
    frame->addWidget(scroll);
    auto* divider = new QFrame(_body);
    divider->setFrameShape(QFrame::HLine);
    frame->addWidget(divider);
  }
  if (_content) {
    _content->setParent(_body);
    frame->addWidget(_content, 1);
    // setParent() hides a widget, so the kept pane has to be shown again.
    _content->show();
  }
}

void SettingsTab::rebuildPane() {
  // The old callbacks serve the pane being replaced and must not run once its widgets are gone.
  _refreshers.clear();
  QWidget* next = nullptr;
  switch (shownPane()) {
    case SettingsPane::general:
      next = buildGeneralPane();
      break;
    case SettingsPane::receive:
      next = buildReceivePane();
      break;
    case SettingsPane::advanced:
      next = buildAdvancedPane();
      break;
    case SettingsPane::about:
      next = buildAboutPane();
      break;
  }
  next->setObjectName(QStringLiteral("paneContent_") + QLatin1String(paneName(shownPane())));
  if (_content) {
    _content->hide();
    _content->deleteLater();
  }
  _content = next;
  _body->layout()->addWidget(_content);
  // QLayout::addWidget() takes no stretch, so it is set afterwards. The cast holds because
  // rebuildSwitcher() creates only box layouts here.
  static_cast<QBoxLayout*>(_body->layout())->setStretchFactor(_content, 1);
  refresh();
}

void SettingsTab::refresh() {
  // A callback must not lead to rebuildPane(), which would clear this list while it is being
  // walked.
  for (const auto& r : _refreshers) r();
}

void SettingsTab::place() {
  const SettingsWindowGeometry g = settingsWindowGeometry(size());
  // The switcher is remade only when the width crosses the wide limit; the pane survives that,
  // along with anything half typed in it.
  if (g.wide != _wide) rebuildSwitcher();
  _window->setGeometry(g.placed);
}

void SettingsTab::pushPage(QWidget* page) {
  _pages->addWidget(page);
  _pages->setCurrentWidget(page);
}

bool SettingsTab::popPage() {
  // Index 0 is the backdrop with the settings window and is never popped; false tells the caller
  // that there was no page to go back from.
  if (_pages->count() <= 1) return false;
  QWidget* top = _pages->widget(_pages->count() - 1);
  _pages->removeWidget(top);
  top->deleteLater();
  _pages->setCurrentIndex(_pages->count() - 1);
  refresh();
  return true;
}

QWidget* SettingsTab::topPage() const {
  return _pages->currentWidget();
}

void SettingsTab::closeScreen() {
  // Listeners hear of the closing while the object is still whole. Hiding it then lets
  // openSettingsTab() pass it over, and the deletion waits because the close button's click may
  // still be running.
  emit closed();
  hide();
  deleteLater();
}

void SettingsTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void SettingsTab::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    rebuild();
    place();
  }
}

bool SettingsTab::eventFilter(QObject* watched, QEvent* event) {
  // The parent already has its new size when this event arrives. Passing the event on below lets
  // the parent handle it as well.
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

// Returns the screen already open on the host, if there is one, which keeps the bridge it was made
// with; otherwise it makes a new one. With a null `over` the tab has no parent and becomes a
// window of its own.
SettingsTab* openSettingsTab(SettingsTabBridge& bridge, QWidget* over) {
  QWidget* host = over ? over->window() : nullptr;
  // Inside the view that holds the snack bars, so that they show above the screen.
  if (host)
    if (auto* snackBars = host->findChild<SnackBarHost*>(QStringLiteral("snackBarHost")))
      host = snackBars->parentWidget();
  if (host)
    for (auto* open : host->findChildren<SettingsTab*>(QString(), Qt::FindDirectChildrenOnly))
      if (!open->isHidden()) {  // a closed one is only waiting to be deleted
        open->raise();
        return open;
      }
  auto* tab = new SettingsTab(bridge, host);
  tab->show();
  tab->raise();
  return tab;
}

}  // namespace zt::app
