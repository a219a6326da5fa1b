/*
 * Runs the narrow chat shell as a stack of pages, with the tabs and bottom bar at index 0 and
 * conversations or settings pushed above. State comes in through the port's snapshot: rebuild
 * filters it by the search texts and refills the lists and the Me card. Taps go out through the
 * port, and the answers arrive in callbacks that first check whether the page still exists. A
 * conversation page clears its selection before it is removed, while other pages are removed at
 * once. The call panel floats over the tabs outside their layout, so it has to be placed by hand.
 */
#include "app/pages/mobile/mobile_shell_page.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <vector>

#include "app/pages/chat/call/call_shell_port.h"
#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/conversation_list_model.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/pages/mobile/mobile_conversation_page.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/call/call_status_panel.h"
#include "app/widget/shell_icons.h"
#include "app/widget/start_aligned_label.h"

namespace zt::app {

namespace {

constexpr int kActionWidth = 48;  // each header button's room; the title stays centred
constexpr int kMeAvatar = 56;
constexpr int kCallPanelTop = 8;  // below the top edge, over whichever tab shows

QToolButton* iconButton(ShellIcon icon, const QString& tip, const char* name, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoRaise(true);
  b->setToolTip(tip);
  b->setFixedSize(kActionWidth, kActionWidth);
  b->setIconSize(QSize(20, 20));
  b->setIcon(shellIcon(icon, QColor(0xFF4B5563), 20));
  return b;
}

QListView* rowList(const char* name, QWidget* parent) {
  auto* list = new QListView(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setFrameShape(QFrame::NoFrame);
  // A row acts on its click and does not stay highlighted.
  list->setSelectionMode(QAbstractItemView::NoSelection);
  // Makes the scroll bar count in pixels, so the offset that rebuild saves and restores is exact
  // within a row.
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setSpacing(0);
  return list;
}

QLabel* emptyText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  QFont f = label->font();
  f.setPixelSize(14);
  label->setFont(f);
  return label;
}

}  // namespace

// The order matters: the tabs and the bar are built first, because applyColors and rebuild use
// their widgets without null checks.
MobileShellPage::MobileShellPage(ChatShellPort& port, QWidget* parent)
    : QWidget(parent), _port(port) {
  setObjectName(QStringLiteral("mobileShellPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _navigator = new QStackedWidget(this);
  _navigator->setObjectName(QStringLiteral("mobileNavigator"));
  // The root of the navigator. removeTop, popPage and popToRoot stop at index 0, so it stays as
  // long as the shell.
  _home = new QWidget(_navigator);
  auto* homeColumn = new QVBoxLayout(_home);
  homeColumn->setContentsMargins(0, 0, 0, 0);
  homeColumn->setSpacing(0);
  _tabs = new QStackedWidget(_home);
  _tabs->setObjectName(QStringLiteral("mobileTabs"));
  // All three stay built, so each keeps its scroll position across tab changes.
  _tabs->addWidget(buildChatsTab());
  // Must follow the chats tab, which creates the row delegate that both lists share. The order of
  // adding also fixes the indexes selectTab uses.
  _tabs->addWidget(buildContactsTab());
  _tabs->addWidget(buildMeTab());
  homeColumn->addWidget(_tabs, 1);
  homeColumn->addWidget(buildBottomBar());
  _navigator->addWidget(_home);
  column->addWidget(_navigator);
  _home->installEventFilter(this);  // keeps the call panel placed over the tabs

  // The port is held by reference, so it must outlive this page.
  connect(&_port, &ChatShellPort::snapshotChanged, this, &MobileShellPage::rebuild);
  _colors = MobileShellColors::of(ShellColors::forPalette(palette()).isDark);
  applyColors();
  rebuild();
  // Once in place: a first scan when nothing is known nearby; no selection comes back here.
  QPointer<MobileShellPage> self(this);
  QTimer::singleShot(0, this, [self] {
    // Tested when the posted call runs, so devices that turned up since construction make the scan
    // unnecessary.
    if (self && self->_port.snapshot().lanDevices.empty())
      self->_port.refreshNearbyDevices("mobile_shell_init", false);
  });
}

// Builds two faces in one stacked layout: the title row at index 0 and the search field at index
// 1, which showSearch and hideSearch switch. The field is handed back through the reference
// parameter, so the caller's own member points to it once this returns, and the callbacks may use
// that member.
MobileShellPage::Header MobileShellPage::buildHeader(QLineEdit*& field, const QString& hint,
                                                     const QString& title,
                                                     std::vector<QToolButton*> actions,
                                                     std::function<void(QString)> changed,
                                                     std::function<void()> open,
                                                     std::function<void()> close, QWidget* parent) {
  Header h;
  h.widget = new QWidget(parent);
  h.widget->setObjectName(QStringLiteral("mobileTabHeader"));
  h.modes = new QStackedLayout(h.widget);
  h.modes->setContentsMargins(14, 10, 14, 10);

  auto* titleRow = new QWidget(h.widget);
  auto* row = new QHBoxLayout(titleRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // As wide as the buttons on the right, so the title is centred in the header; a hidden
  // button gives back its room (see rebuild).
  auto* balance = new QWidget(titleRow);
  balance->setObjectName(QStringLiteral("headerBalance"));
  // With one action this is (1 + 1) * 48 = 96, the room of the search button and the action
  // together.
  balance->setFixedSize(int(actions.size() + 1) * kActionWidth, 1);
  row->addWidget(balance);
  h.title = new QLabel(title, titleRow);
  h.title->setObjectName(QStringLiteral("mobileTabTitle"));
  h.title->setAlignment(Qt::AlignCenter);
  // The title's text width is ignored, so a long translation cannot widen the header or push the
  // buttons out.
  h.title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont f = h.title->font();
  f.setPixelSize(24);
  f.setBold(true);
  h.title->setFont(f);
  row->addWidget(h.title, 1);
  QToolButton* search =
      iconButton(ShellIcon::search, tr8(t().chatUi.search()), "headerSearchButton", titleRow);
  connect(search, &QToolButton::clicked, this, std::move(open));
  // The button lives as long as the page, so a plain pointer is enough here.
  _retranslate.push_back([search] { search->setToolTip(tr8(t().chatUi.search())); });
  row->addWidget(search);
  for (QToolButton* action : actions) {
    // The buttons arrive as children of the tab. Once moved under the title row, they let
    // showCreateGroup reach this row's balance widget through their parent.
    action->setParent(titleRow);
    row->addWidget(action);
  }
  h.modes->addWidget(titleRow);

  field = new QLineEdit(h.widget);
  field->setObjectName(QStringLiteral("headerSearchField"));
  field->setPlaceholderText(hint);
  field->setFixedHeight(36);
  field->addAction(shellIcon(ShellIcon::search, QColor(0xFF6B7280), 18),
                   QLineEdit::LeadingPosition);
  QAction* closeAction = field->addAction(shellIcon(ShellIcon::close, QColor(0xFF6B7280), 18),
                                          QLineEdit::TrailingPosition);
  closeAction->setObjectName(QStringLiteral("headerSearchClose"));
  connect(closeAction, &QAction::triggered, this, close);
  // textEdited reports typing and not changes made by code, so the clear in hideSearch does not
  // run the callback.
  connect(field, &QLineEdit::textEdited, this, std::move(changed));
  h.modes->addWidget(field);
  h.modes->setCurrentIndex(0);
  // The field's 36 plus the margins of 10 above and 10 below make 56. It is fixed for both faces,
  // so the list does not move when the search opens.
  h.widget->setFixedHeight(36 + 20);
  return h;
}

QWidget* MobileShellPage::buildChatsTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("mobileChatsTab"));
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Shown once a create-group flow is given (see rebuild).
  auto* add = iconButton(ShellIcon::groupAdd, tr8(t().general.add()), "createGroupButton", tab);
  // Read at the click, since setCreateGroup may replace or empty the function after the button is
  // built.
  connect(add, &QToolButton::clicked, this, [this] {
    if (_createGroup) _createGroup();
  });
  std::vector<QToolButton*> actions{add};
  _chatHeader = buildHeader(
      _chatSearch, tr8(t().chatUi.searchChats()), tr8(t().appName()), actions,
      [this](const QString& text) {
        _chatQuery = text.toStdString();
        rebuild();
      },
      [this] { openChatSearch(); }, [this] { closeChatSearch(); }, tab);
  column->addWidget(_chatHeader.widget);
  // Runs on a language change. The title is the app's name in this tab, unlike the contacts tab,
  // which shows its own label.
  _retranslate.push_back([this, add] {
    add->setToolTip(tr8(t().general.add()));
    _chatSearch->setPlaceholderText(tr8(t().chatUi.searchChats()));
    _chatHeader.title->setText(tr8(t().appName()));
  });
  _chatList = rowList("mobileChatList", tab);
  _chatModel = new ConversationListModel(this);
  // Serves both tabs' lists, so applyColors needs to recolour it once.
  _delegate = new ConversationListDelegate(this);
  _delegate->setNarrowRows(true);
  _chatList->setModel(_chatModel);
  _chatList->setItemDelegate(_delegate);
  // Mouse presses on a list reach its viewport, not the list itself, so the filter that closes the
  // search has to sit there.
  _chatList->viewport()->installEventFilter(this);
  connect(_chatList, &QListView::clicked, this, [this](const QModelIndex& index) {
    // A row the model has no conversation for gives null and the click does nothing.
    if (const ChatConversation* c = _chatModel->conversationAt(index.row()))
      openConversationById(c->id);
  });
  column->addWidget(_chatList, 1);
  _noChats = emptyText(tr8(t().chatUi.noChatsYet()), tab);
  _retranslate.push_back([this] { _noChats->setText(tr8(t().chatUi.noChatsYet())); });
  // The note takes the list's place when a search finds nothing, so a tap on it must close the
  // search as well.
  _noChats->installEventFilter(this);
  column->addWidget(_noChats, 1);
  return tab;
}

QWidget* MobileShellPage::buildContactsTab() {
  auto* tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("mobileContactsTab"));
  auto* column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* refresh = iconButton(ShellIcon::refresh, tr8(t().chatUi.refresh()), "refreshButton", tab);
  connect(refresh, &QToolButton::clicked, this,
          [this] { _port.refreshNearbyDevices("mobile_contacts_header", true); });
  _contactHeader = buildHeader(
      _contactSearch, tr8(t().chatUi.searchContacts()), tr8(t().chatUi.contactsTab()), {refresh},
      [this](const QString& text) {
        _contactQuery = text.toStdString();
        rebuild();
      },
      [this] { openContactSearch(); }, [this] { closeContactSearch(); }, tab);
  column->addWidget(_contactHeader.widget);
  _retranslate.push_back([this, refresh] {
    refresh->setToolTip(tr8(t().chatUi.refresh()));
    _contactSearch->setPlaceholderText(tr8(t().chatUi.searchContacts()));
    _contactHeader.title->setText(tr8(t().chatUi.contactsTab()));
  });
  _contactList = rowList("mobileContactList", tab);
  _contactModel = new ConversationListModel(this);
  _contactList->setModel(_contactModel);
  // The delegate is the one made in buildChatsTab; it would still be null if this tab were built
  // first.
  _contactList->setItemDelegate(_delegate);
  _contactList->viewport()->installEventFilter(this);
  connect(_contactList, &QListView::clicked, this, [this](const QModelIndex& index) {
    // Contact rows stand for devices, which may have no conversation yet, so this takes the path
    // that ensures one.
    if (const common::Device* d = _contactModel->deviceAt(index.row()))
      openConversationByDevice(*d);
  });
  column->addWidget(_contactList, 1);
  _noContacts = emptyText(tr8(t().chatUi.noOnlineContacts()), tab);
  _retranslate.push_back([this] { _noContacts->setText(tr8(t().chatUi.noOnlineContacts())); });
  _noContacts->installEventFilter(this);
  column->addWidget(_noContacts, 1);
  return tab;
}

// The card and the settings row are plain widgets without a clicked signal; eventFilter recognises
// their taps on the mouse release.
QWidget* MobileShellPage::buildMeTab() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("mobileMeTab"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the width of the scroll area, so the card and the row span the tab.
  scroll->setWidgetResizable(true);
  _meTab = new QWidget(scroll);
  auto* column = new QVBoxLayout(_meTab);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);

  _profileCard = new QWidget(_meTab);
  _profileCard->setObjectName(QStringLiteral("profileCard"));
  // Lets the style sheet from applyColors paint the background and rounded corners on a plain
  // widget.
  _profileCard->setAttribute(Qt::WA_StyledBackground);
  _profileCard->setCursor(Qt::PointingHandCursor);
  _profileCard->installEventFilter(this);
  auto* card = new QHBoxLayout(_profileCard);
  card->setContentsMargins(14, 14, 14, 14);
  card->setSpacing(12);
  _meAvatar = new QLabel(_profileCard);
  _meAvatar->setFixedSize(kMeAvatar, kMeAvatar);
  card->addWidget(_meAvatar);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  _meAlias = new QLabel(_profileCard);
  _meAlias->setObjectName(QStringLiteral("meAlias"));
  QFont aliasFont = _meAlias->font();
  aliasFont.setPixelSize(20);
  aliasFont.setBold(true);
  _meAlias->setFont(aliasFont);
  _meCount = new QLabel(_profileCard);
  _meCount->setObjectName(QStringLiteral("meOnlineCount"));
  QFont countFont = _meCount->font();
  countFont.setPixelSize(13);
  _meCount->setFont(countFont);
  // This stretch and the one below keep the two lines in the middle, beside the taller avatar.
  texts->addStretch(1);
  alignAtLayoutStart(_meAlias);
  alignAtLayoutStart(_meCount);
  texts->addWidget(_meAlias);
  texts->addWidget(_meCount);
  texts->addStretch(1);
  card->addLayout(texts, 1);
  column->addWidget(_profileCard);

  _settingsRow = new QWidget(_meTab);
  _settingsRow->setObjectName(QStringLiteral("settingsRow"));
  _settingsRow->setAttribute(Qt::WA_StyledBackground);
  _settingsRow->setCursor(Qt::PointingHandCursor);
  _settingsRow->installEventFilter(this);
  auto* row = new QHBoxLayout(_settingsRow);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(12);
  auto* icon = new QLabel(_settingsRow);
  icon->setPixmap(shellIcon(ShellIcon::settings, QColor(0xFF4B5563), 22).pixmap(22, 22));
  row->addWidget(icon);
  auto* settingsLabel = new QLabel(tr8(t().general.settings()), _settingsRow);
  _retranslate.push_back([settingsLabel] { settingsLabel->setText(tr8(t().general.settings())); });
  row->addWidget(settingsLabel, 1);
  auto* chevron = new QLabel(_settingsRow);
  chevron->setPixmap(shellIcon(ShellIcon::chevron, QColor(0xFF9CA3AF), 18).pixmap(18, 18));
  row->addWidget(chevron);
  column->addWidget(_settingsRow);
  // Takes the spare height, so the card and the row stay at the top.
  column->addStretch(1);
  scroll->setWidget(_meTab);
  return scroll;
}

// The position in the arrays ties name, label and tab together: i = 1 gives "tabContacts", the
// contacts label and MobileMainTab(1). The arrays, the icons in updateBottomBar and the pages in
// the tab stack must keep the same order.
QWidget* MobileShellPage::buildBottomBar() {
  _bottomBar = new QWidget(_home);
  _bottomBar->setObjectName(QStringLiteral("mobileBottomBar"));
  auto* row = new QHBoxLayout(_bottomBar);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(0);
  const char* names[] = {"tabChats", "tabContacts", "tabMe"};
  const std::string_view labels[] = {t().chatUi.chatsTab(), t().chatUi.contactsTab(),
                                     t().chatUi.meTab()};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QToolButton(_bottomBar);
    b->setObjectName(QString::fromLatin1(names[i]));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setText(tr8(labels[i]));
    b->setIconSize(QSize(24, 24));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFixedHeight(52);
    const auto tab = MobileMainTab(i);
    connect(b, &QToolButton::clicked, this, [this, tab] { selectTab(tab); });
    // updateBottomBar finds the button of a tab by its position here.
    _tabButtons.push_back(b);
    // The labels are fetched again inside the call, because the array above holds the texts of the
    // language the bar was built in.
    _retranslate.push_back([b, i] {
      const std::string_view now[] = {t().chatUi.chatsTab(), t().chatUi.contactsTab(),
                                      t().chatUi.meTab()};
      b->setText(tr8(now[i]));
    });
    row->addWidget(b);
  }
  return _bottomBar;
}

// An icon is drawn in its colour, so a change of tab or theme needs new icons and not just a new
// style sheet. The position of a button is compared with the current tab to find the selected one.
void MobileShellPage::updateBottomBar() {
  const ShellIcon icons[] = {ShellIcon::chats, ShellIcon::contactCard, ShellIcon::person};
  for (std::size_t i = 0; i < _tabButtons.size(); ++i) {
    const bool selected = int(_tab) == int(i);
    const QColor accent = QColor::fromRgba(_colors.isDark ? kShellAccent : kShellAccentStrong);
    const QColor color = selected ? accent : _colors.textMuted;
    _tabButtons[i]->setIcon(shellIcon(icons[i], color, 24));
    _tabButtons[i]->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; font-size: 12px; }")
            .arg(color.name()));
  }
}

// Needs the tabs and the bottom bar to exist. It sets styles and colours but leaves texts and list
// contents to rebuild.
void MobileShellPage::applyColors() {
  fillBackground(this, _colors.appBackground);
  fillBackground(_home, _colors.appBackground);
  for (QWidget* w : {_chatHeader.widget, _contactHeader.widget, _bottomBar})
    fillBackground(w, _colors.surface);
  for (QListView* list : {_chatList, _contactList}) {
    fillBackground(list, _colors.surface);
    // The viewport covers the area of the rows, so it needs the colour as well as the list around
    // it.
    fillBackground(list->viewport(), _colors.surface);
  }
  fillBackground(_meTab, _colors.appBackground);
  const QString muted = QStringLiteral("color: %1;").arg(_colors.textMuted.name());
  _noChats->setStyleSheet(muted);
  _noContacts->setStyleSheet(muted);
  _meCount->setStyleSheet(muted);
  // The rule names the widget's object name, so the labels inside do not get a background and
  // rounded corners of their own.
  const QString card = QStringLiteral("#%1 { background: %2; border-radius: 12px; }");
  _profileCard->setStyleSheet(card.arg(QStringLiteral("profileCard"), _colors.surface.name()));
  _settingsRow->setStyleSheet(card.arg(QStringLiteral("settingsRow"), _colors.surface.name()));
  const QString field = QStringLiteral(
                            "QLineEdit { background: %1; border: none; border-radius: 18px; "
                            "padding: 0 6px; color: %2; }")
                            .arg(_colors.fieldFill.name(), _colors.textStrong.name());
  _chatSearch->setStyleSheet(field);
  _contactSearch->setStyleSheet(field);
  for (QLabel* title : {_chatHeader.title, _contactHeader.title})
    title->setStyleSheet(QStringLiteral("color: %1;").arg(_colors.textStrong.name()));
  // The rows are painted by the delegate and not by a style sheet, so their colours are passed as
  // values.
  _delegate->setColors(_colors.asShellColors());
  // The bars of the pages pushed over the shell (settings).
  for (QWidget* bar : findChildren<QWidget*>(QStringLiteral("mobilePageBar"))) styleBar(bar);
  updateBottomBar();
}

// Used when a page is pushed and again on a theme change. The background applies to the bar by
// name, the text colour to the labels inside it.
void MobileShellPage::styleBar(QWidget* bar) const {
  bar->setStyleSheet(QStringLiteral("#mobilePageBar { background: %1; } QLabel { color: %2; }")
                         .arg(_colors.header.name(), _colors.textStrong.name()));
}

void MobileShellPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The program's palette: this page's own holds the background it was given.
  if (_colors.followPalette(event, QApplication::palette())) applyColors();
  if (event->type() == QEvent::LanguageChange) {
    // The fixed texts come first, then rebuild, which composes the online count in the new
    // language.
    for (const auto& apply : _retranslate) apply();
    rebuild();
  }
}

// Brings the lists, the Me card and the create button in line with the snapshot and both search
// texts. It runs on a snapshot change, on typing, when a search closes and on a language change,
// so it must stay free of side effects on the port.
void MobileShellPage::rebuild() {
  const ChatShellSnapshot& s = _port.snapshot();
  const std::vector<ChatConversation> chats =
      filterConversations(s.chat->sortedConversations(), _chatQuery);
  // Refilling the model can move the view, so the offset is put back afterwards. The scroll bar
  // limits it to its range, so a list that became shorter ends at its last position.
  const int chatScroll = _chatList->verticalScrollBar()->value();
  _chatModel->setConversations(chats, std::nullopt, s.lanDevices, s.peerAvatars, false);
  _chatList->verticalScrollBar()->setValue(chatScroll);
  // The list and its note are shown in turn, so one of them fills the tab.
  _chatList->setVisible(!chats.empty());
  _noChats->setVisible(chats.empty());

  const std::vector<common::Device> contacts = filterContacts(s.lanDevices, _contactQuery);
  _contactModel->setContacts(contacts, s.peerAvatars);
  _contactList->setVisible(!contacts.empty());
  _noContacts->setVisible(contacts.empty());

  _meAlias->setText(QString::fromStdString(s.alias));
  // This counts the filtered contacts. selectTab clears both search texts, so no search narrows
  // the number while the Me tab is in front.
  _meCount->setText(QString::fromStdString(t().chatUi.onlineDevicesCount(qint64(contacts.size()))));
  // White on the pale row colour would not read: the card takes the strong blue.
  _meAvatar->setPixmap(roundAvatarPixmap(QString::fromStdString(s.alias), s.avatarBase64,
                                         _colors.profileAvatarBackground, Qt::white, kMeAvatar));
  showCreateGroup();
}

// An empty function is allowed and hides the button again.
void MobileShellPage::setCreateGroup(std::function<void()> create) {
  _createGroup = std::move(create);
  showCreateGroup();
}

void MobileShellPage::showCreateGroup() {
  if (QWidget* add = findChild<QWidget*>(QStringLiteral("createGroupButton"))) {
    add->setVisible(bool(_createGroup));
    // Searched from the button's own row, because the contacts header has a widget of the same
    // name that must keep its width.
    auto* balance = add->parentWidget()->findChild<QWidget*>(QStringLiteral("headerBalance"));
    // With the button shown, search and create take 2 * 48 = 96 on the right; with it hidden,
    // search alone takes 48. The left side follows, so the title stays centred.
    balance->setFixedWidth((_createGroup ? 2 : 1) * kActionWidth);
  }
}

// The port is kept by pointer and must outlive the page. Conversation pages opened from now on get
// it too, and the refresh at the end shows a call that is already running.
void MobileShellPage::attachCalls(CallShellPort& calls) {
  _calls = &calls;
  connect(&calls, &CallShellPort::snapshotChanged, this, &MobileShellPage::refreshCallPanel);
  refreshCallPanel();
}

CallStatusPanel* MobileShellPage::callPanel() const {
  return _callPanel;
}

// Reads the port without a null check, so it may run only after attachCalls has set it. One panel
// is kept for the whole session and updated in place; it is created with the first session seen
// and dropped when there is none.
void MobileShellPage::refreshCallPanel() {
  const std::optional<CallSessionState>& session = _calls->snapshot().session;
  if (!session) {
    // Deleted later, because the change may have been set off by a button inside the panel whose
    // handler is still running.
    if (_callPanel) _callPanel->deleteLater();
    // Cleared at once, so placeCallPanel ignores the panel that is going and a new session gets
    // its own.
    _callPanel = nullptr;
    return;
  }
  if (_callPanel) {
    _callPanel->setSession(*session);
  } else {
    _callPanel = new MobileCallStatusPanel(*_calls, *session, _home);
    _callPanel->setObjectName(QStringLiteral("shellCallStatusPanel"));
    // A child created after its parent is on screen stays hidden until it is shown.
    _callPanel->show();
  }
  // A new session state can change the panel's size, so it is placed again after an update too.
  placeCallPanel();
}

void MobileShellPage::placeCallPanel() {
  if (!_callPanel) return;
  // Centred at the top, over the tabs; a layout would push the tabs down instead.
  const int width = _callPanel->sizeHint().width();
  // A panel with wrapping text reports the height it needs at this width; otherwise the hint's
  // height is right.
  const int height = _callPanel->hasHeightForWidth() ? _callPanel->heightForWidth(width)
                                                     : _callPanel->sizeHint().height();
  // A home page 400 wide and a panel 300 wide give x = (400 - 300) / 2 = 50.
  _callPanel->setGeometry((_home->width() - width) / 2, kCallPanelTop, width, height);
  // Keeps the panel above the sibling widgets that the layout places in the same area.
  _callPanel->raise();
}

// Leaving or re-entering a tab ends both searches, so a tab comes up with its title and its
// unfiltered list. Closing a search that is not open does no harm.
void MobileShellPage::selectTab(MobileMainTab tab) {
  _tab = tab;
  _tabs->setCurrentIndex(int(tab));
  updateBottomBar();
  closeChatSearch();
  closeContactSearch();
}

// Shared by both tabs, which pass their own header, field and flag. The flag is what makes
// eventFilter treat a tap on the list as a wish to close the search.
void MobileShellPage::showSearch(Header& header, QLineEdit* field, bool& open) {
  open = true;
  header.modes->setCurrentIndex(1);
  // Focused once the field is shown.
  QPointer<QLineEdit> shown(field);
  QTimer::singleShot(0, this, [shown] {
    if (shown) shown->setFocus();
  });
}

// The query has to be emptied before the rebuild, or the list would stay filtered with no search
// field in view. Clearing the field does not set the query by itself.
void MobileShellPage::hideSearch(Header& header, QLineEdit* field, bool& open, std::string& query) {
  field->clearFocus();
  open = false;
  query.clear();
  field->clear();
  header.modes->setCurrentIndex(0);
  rebuild();
}

void MobileShellPage::openChatSearch() {
  showSearch(_chatHeader, _chatSearch, _chatSearchOpen);
}

void MobileShellPage::closeChatSearch() {
  hideSearch(_chatHeader, _chatSearch, _chatSearchOpen, _chatQuery);
}

void MobileShellPage::openContactSearch() {
  showSearch(_contactHeader, _contactSearch, _contactSearchOpen);
}

void MobileShellPage::closeContactSearch() {
  hideSearch(_contactHeader, _contactSearch, _contactSearchOpen, _contactQuery);
}

bool MobileShellPage::eventFilter(QObject* watched, QEvent* event) {
  // The panel is in no layout, so a new width of the home page would leave it off centre.
  if (watched == _home && event->type() == QEvent::Resize) placeCallPanel();
  if (event->type() == QEvent::MouseButtonPress) {
    // A tap outside an open search field closes it, like its close button.
    if (_chatSearchOpen && (watched == _chatList->viewport() || watched == _noChats))
      closeChatSearch();
    if (_contactSearchOpen && (watched == _contactList->viewport() || watched == _noContacts))
      closeContactSearch();
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* release = static_cast<QMouseEvent*>(event);
    auto* w = qobject_cast<QWidget*>(watched);
    // The release must fall inside the widget, so sliding off before letting go cancels the tap,
    // as with a button.
    if (release->button() == Qt::LeftButton && w &&
        w->rect().contains(release->position().toPoint())) {
      if (watched == _profileCard) {
        editProfile();
        // Marks the release as handled, so it goes no further.
        return true;
      }
      if (watched == _settingsRow) {
        openSettings();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The page is created only after the port has selected the conversation, so an error leaves the
// shell where it was.
void MobileShellPage::openConversationById(const std::string& id) {
  QPointer<MobileShellPage> self(this);
  // The id is copied into the callback, because the reference may point into a model row that a
  // rebuild replaces before the answer comes.
  _port.selectConversation(id, [self, id](std::optional<std::string> error) {
    if (!self || error) return;
    auto* page = new MobileConversationPage(self->_port, id, self->_navigator);
    // Services are attached before the push, so the page is complete when it first shows.
    if (self->groups) page->attachGroups(*self->groups);
    if (self->_calls) page->attachCalls(*self->_calls);
    QPointer<MobileConversationPage> pushed(page);
    // Called by the page once its selection is cleared. Both pointers are weak, so the page and
    // the shell do not keep each other alive or reach a deleted one.
    page->onClosed = [self, pushed] {
      if (self && pushed) self->remove(pushed);
    };
    self->push(page);
  });
}

// Works in two steps: the port answers with the id of the device's conversation, and that id then
// takes the same path as a tap in the chat list.
void MobileShellPage::openConversationByDevice(const common::Device& device) {
  _port.refreshAvatarIfNeeded(device, "mobile_open_conversation");
  QPointer<MobileShellPage> self(this);
  _port.ensureConversation(device, [self](std::string id) {
    if (self) self->openConversationById(id);
  });
}

void MobileShellPage::editProfile() {
  editShellProfile(_port, this, editAlias);
}

// Builds a new page at each opening, so nothing entered in an earlier one is carried over by the
// shell.
void MobileShellPage::openSettings() {
  auto* page = new QWidget(_navigator);
  page->setObjectName(QStringLiteral("mobileSettingsPage"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget(page);
  bar->setObjectName(QStringLiteral("mobilePageBar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setFixedHeight(56);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 0, 12, 0);
  QToolButton* back = backButton(bar);
  // The button can be clicked while its page is on top, so removing the top page removes this one.
  connect(back, &QToolButton::clicked, this, [this] { removeTop(); });
  row->addWidget(back);
  auto* title = new QLabel(tr8(t().general.settings()), bar);
  QPointer<QLabel> shownTitle(title);
  // This entry stays in the list after the page has gone, so the label is held weakly and skipped
  // once deleted.
  _retranslate.push_back([shownTitle] {
    if (shownTitle) shownTitle->setText(tr8(t().general.settings()));
  });
  QFont f = title->font();
  f.setPixelSize(18);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  row->addWidget(title, 1);
  column->addWidget(bar);
  // applyColors reaches bars that exist when it runs, so a new bar has to be styled here.
  styleBar(bar);
  // Without a maker the page still opens, with an empty body under its bar.
  QWidget* body = makeSettingsBody ? makeSettingsBody(page) : new QWidget(page);
  column->addWidget(body, 1);
  push(page);
}

// Adding at the end makes the highest index the top page, which removeTop and topConversationPage
// rely on. The stack becomes the page's parent.
void MobileShellPage::push(QWidget* page) {
  _navigator->addWidget(page);
  _navigator->setCurrentWidget(page);
}

void MobileShellPage::removeTop() {
  if (_navigator->count() <= 1) return;
  remove(_navigator->widget(_navigator->count() - 1));
}

// Taking out the top page makes the one beneath it current at once. The deletion waits, because
// the call may come from the page's own back button or callback.
void MobileShellPage::remove(QWidget* page) {
  _navigator->removeWidget(page);
  page->deleteLater();
}

// True means the back action was used, not that the page has gone: a conversation page may still
// wait for the port. Another back press in that time also returns true, and closePage ignores it.
bool MobileShellPage::popPage() {
  if (_navigator->count() <= 1) return false;
  if (MobileConversationPage* page = topConversationPage())
    page->closePage();  // it goes once its selection is cleared
  else
    removeTop();
  return true;
}

void MobileShellPage::popToRoot() {
  std::vector<QPointer<QWidget>> above;
  // The pages are collected first, from the top down, because a removal shifts the indexes and
  // closing a page may remove it during the loop below.
  for (int i = _navigator->count() - 1; i >= 1; --i) above.emplace_back(_navigator->widget(i));
  for (const QPointer<QWidget>& page : above) {
    // A page may already be deleted by the effects of closing an earlier one.
    if (!page) continue;
    if (auto* conversation = qobject_cast<MobileConversationPage*>(page.data())) {
      conversation->closePage();
    } else {
      remove(page);
    }
  }
}

// Null when the tabs are in front or when the top page is of another kind, such as settings.
MobileConversationPage* MobileShellPage::topConversationPage() const {
  if (_navigator->count() <= 1) return nullptr;
  return qobject_cast<MobileConversationPage*>(_navigator->widget(_navigator->count() - 1));
}

// Counts the tabs as well, so it is 1 with nothing pushed and 2 with one conversation open.
int MobileShellPage::pageDepth() const {
  return _navigator->count();
}

}  // namespace zt::app
