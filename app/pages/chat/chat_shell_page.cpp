/*
 * Builds the whole widget tree once, in the constructor, and afterwards only refills it: rebuild()
 * reads the port's snapshot and pushes it into the rail, the lists, the conversation pane or the
 * files list. Opening a conversation is a request to the port, and its result comes back through
 * snapshotChanged, which runs rebuild() again. The chosen pane and the two search texts are the
 * page's own state, so their setters call rebuild() themselves. Answers that may come after the
 * page is deleted hold a QPointer to it, and the load of transferred files also carries a number
 * so that an outdated answer is dropped.
 */
#include "app/pages/chat/chat_shell_page.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/chat/chat_message.h"
#include "app/pages/chat/call/conversation_call_controls.h"
#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/conversation_list_model.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/chat/group/group_screens.h"
#include "app/pages/chat/shell_profile.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/pages/settings/settings_entry.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/selection/file_path_helpers.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

namespace {

// Shared by the list headers and the files header, so the top strip keeps its height when the pane
// changes.
constexpr int kHeaderHeight = 64;

// A pane whose widgets stack in one column, edge to edge.
QVBoxLayout* edgeColumn(QWidget* pane, const char* name) {
  pane->setObjectName(QString::fromLatin1(name));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  return column;
}

// A frameless list of painted rows; clicks, not selection, act on a row.
QListView* rowList(const char* name, QWidget* parent) {
  // The open conversation is marked through the id given to the model, not through the view's
  // selection, which stays empty. Mouse tracking delivers move events with no button held.
  auto* list = new QListView(parent);
  list->setObjectName(QString::fromLatin1(name));
  list->setFrameShape(QFrame::NoFrame);
  list->setMouseTracking(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  return list;
}

}  // namespace

ChatShellPage::ChatShellPage(ChatShellPort& port, QWidget* parent)
    : QWidget(parent),
      chooseAttachment(_send.chooseAttachment),
      _port(port),
      _send(port, this, AttachmentAsk::dialog, [this] {
        // Runs each time the send operations ask for their context, so a send goes to the
        // conversation selected at that moment. The conversation is copied because the snapshot it
        // comes from may be replaced later.
        ConversationSendContext now;
        if (const ChatConversation* c = _port.snapshot().chat->selectedConversation())
          now.conversation = *c;
        now.target = currentTarget();
        return now;
      }) {
  setObjectName(QStringLiteral("chatShellPage"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildRail());

  _main = new QStackedWidget(this);
  auto* chatsArea = new QWidget(_main);
  auto* chatsRow = new QHBoxLayout(chatsArea);
  chatsRow->setContentsMargins(0, 0, 0, 0);
  chatsRow->setSpacing(0);
  _listStack = new QStackedWidget(chatsArea);
  _listStack->setObjectName(QStringLiteral("shellListPane"));
  _listStack->setFixedWidth(kShellListWidth);
  // The order fixes the indexes rebuild() switches by: 0 is the conversation list, 1 the contacts.
  // It also matters for building, as buildConversationList() creates the delegate that
  // buildContactList() puts on its own list.
  _listStack->addWidget(buildConversationList());
  _listStack->addWidget(buildContactList());
  chatsRow->addWidget(_listStack);
  _divider = new QWidget(chatsArea);
  _divider->setFixedWidth(1);
  chatsRow->addWidget(_divider);

  _conversationArea = new QStackedWidget(chatsArea);
  _conversationArea->setObjectName(QStringLiteral("conversationArea"));
  _emptyPane = new QLabel(tr8(t().chatUi.selectConversationToStart()), _conversationArea);
  _emptyPane->setObjectName(QStringLiteral("emptyConversationPane"));
  _emptyPane->setAlignment(Qt::AlignCenter);
  QFont emptyFont = _emptyPane->font();
  emptyFont.setPixelSize(15);
  _emptyPane->setFont(emptyFont);
  _conversationArea->addWidget(_emptyPane);
  _conversation = new ConversationPane(_port, _conversationArea);
  _conversation->onSend = [this] { sendText(); };
  _conversation->onAttach = [this] { sendFiles(); };
  _conversationArea->addWidget(_conversation);
  chatsRow->addWidget(_conversationArea, 1);
  _main->addWidget(chatsArea);
  // Becomes index 1 of _main, with the chats area at 0; rebuild() relies on these numbers.
  _main->addWidget(buildFilesPane());
  row->addWidget(_main, 1);

  connect(&_port, &ChatShellPort::snapshotChanged, this, &ChatShellPage::rebuild);
  // Progress changes refresh only the transfer rows of the open conversation and skip the cost of
  // a full rebuild(). With the empty pane in front there are no rows to refresh.
  connect(&_port, &ChatShellPort::transfersChanged, this, [this] {
    if (_conversationArea->currentWidget() == _conversation)
      _conversation->showTransfers(_port.transfers());
  });
  // applyColors() dereferences widgets from all the build methods, so it can run only after the
  // last of them. It comes before rebuild(), which already draws with _colors.
  _colors = ShellColors::forPalette(palette());
  applyColors();
  rebuild();
  // Once the page is in place: the last selection comes back, and a first scan when nothing
  // is known nearby.
  QTimer::singleShot(0, this, [this] { start(); });
}

// Selects the remembered conversation again through the port and scans once that has been
// answered, whether it failed or not. With nothing remembered the scan starts at once.
void ChatShellPage::start() {
  const ChatShellSnapshot& s = _port.snapshot();
  QPointer<ChatShellPage> self(this);
  // Looks at the nearby devices when it is called, not when start() runs, so devices found while
  // the selection was under way make the scan unnecessary. The QPointer covers a page deleted
  // before the answer.
  auto scan = [self] {
    if (self && self->_port.snapshot().lanDevices.empty())
      self->_port.refreshNearbyDevices("chat_shell_main_init", false);
  };
  if (s.chat->selectedConversationId)
    _port.selectConversation(*s.chat->selectedConversationId, [scan](auto) { scan(); });
  else
    scan();
}

QWidget* ChatShellPage::buildRail() {
  _rail = new QWidget(this);
  _rail->setObjectName(QStringLiteral("navigationRail"));
  _rail->setFixedWidth(kShellRailWidth);
  auto* column = new QVBoxLayout(_rail);
  column->setContentsMargins(0, 16, 0, 16);
  column->setSpacing(8);
  _profileButton = new QToolButton(_rail);
  _profileButton->setObjectName(QStringLiteral("profileButton"));
  _profileButton->setAutoRaise(true);
  _profileButton->setFixedSize(48, 48);
  _profileButton->setIconSize(QSize(36, 36));
  connect(_profileButton, &QToolButton::clicked, this, &ChatShellPage::editProfile);
  column->addWidget(_profileButton, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  // The order here must match the icons in updateRail(), which finds a button's pane by its
  // position in _railButtons.
  const DesktopPane panes[] = {DesktopPane::chats, DesktopPane::contacts, DesktopPane::files};
  const char* names[] = {"railChats", "railContacts", "railFiles"};
  for (int i = 0; i < 3; ++i) {
    auto* b = new QToolButton(_rail);
    b->setObjectName(QString::fromLatin1(names[i]));
    b->setAutoRaise(true);
    b->setFixedSize(48, 48);
    b->setIconSize(QSize(26, 26));
    const DesktopPane pane = panes[i];
    connect(b, &QToolButton::clicked, this, [this, pane] { selectPane(pane); });
    _railButtons.push_back(b);
    column->addWidget(b, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
  // Kept out of _railButtons because it opens a screen of its own instead of choosing a pane;
  // updateRail() therefore never redraws its icon, which keeps one fixed grey in both colour
  // schemes.
  auto* settings = new QToolButton(_rail);
  settings->setObjectName(QStringLiteral("railSettings"));
  settings->setAutoRaise(true);
  settings->setFixedSize(48, 48);
  settings->setIconSize(QSize(26, 26));
  settings->setToolTip(tr8(t().settingsTab.title()));
  settings->setIcon(shellIcon(ShellIcon::settings, QColor(0xFF6B7280), 26));
  connect(settings, &QToolButton::clicked, this, [this] { openSettings(this); });
  column->addWidget(settings, 0, Qt::AlignHCenter);
  return _rail;
}

// Returns the header and hands the new search field back through the search reference, so the
// caller can connect it right after the call. The refresh action is the only other thing in which
// the two lists' headers differ in behaviour.
QWidget* ChatShellPage::listHeader(QLineEdit*& search, const QString& hint,
                                   const QString& refreshTip, std::function<void()> refresh,
                                   QWidget* parent) {
  auto* header = new QWidget(parent);
  header->setObjectName(QStringLiteral("listHeader"));
  header->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(8);
  search = new QLineEdit(header);
  search->setPlaceholderText(hint);
  search->setClearButtonEnabled(true);
  search->setFixedHeight(32);
  row->addWidget(search, 1);
  auto* refreshButton = new QToolButton(header);
  refreshButton->setObjectName(QStringLiteral("refreshButton"));
  refreshButton->setToolTip(refreshTip);
  refreshButton->setFixedSize(32, 32);
  refreshButton->setIconSize(QSize(18, 18));
  refreshButton->setIcon(shellIcon(ShellIcon::refresh, QColor(0xFF6B7280), 18));
  // Marks the button for applyColors(), which finds such buttons by this property and gives them
  // their style sheet. None is set here, since the constructor calls applyColors() once everything
  // is built.
  refreshButton->setProperty("headerSquare", true);
  connect(refreshButton, &QToolButton::clicked, this, std::move(refresh));
  row->addWidget(refreshButton);
  // The group controls come with attachGroups.
  return header;
}

// The colour is written into the text, so a sheet already set on a button does not follow a later
// change of _colors and has to be set again.
QString ChatShellPage::headerSquareSheet() const {
  return QStringLiteral("QToolButton { background: %1; border: none; border-radius: 7px; }")
      .arg(_colors.fieldFill.name());
}

// The closing rebuild() shows the current state with the controls in place instead of waiting for
// the next snapshot.
void ChatShellPage::attachCalls(CallShellPort& calls) {
  _calls = new ConversationCallControls(*_conversation, _port, calls, this);
  rebuild();
}

// Needs a non-null groups and is meant to be called once, as each call adds another new-group
// button to the header. Until then rebuild() leaves out the read-only check and the details
// button, because both need the group state.
void ChatShellPage::attachGroups(GroupScreens* groups) {
  _groups = groups;
  // Both senders below keep this raw pointer, so the port has to outlive their last use. _groups,
  // in contrast, is a QPointer and turns null when the screens are deleted, which is why the click
  // handlers test it.
  GroupShellPort* port = &groups->port();
  _send.sendGroupText = [port](std::string id, std::string text,
                               ConversationSendOperations::GroupDone done) {
    port->sendGroupText(std::move(id), std::move(text), std::move(done));
  };
  _send.sendGroupFiles = [port](std::vector<CrossFile> files, std::string id,
                                ConversationSendOperations::GroupDone done) {
    port->sendGroupFiles(std::move(files), std::move(id), std::move(done));
  };
  // The header is reached through the search field that listHeader() placed in it; the cast holds
  // because listHeader() gives that widget a QHBoxLayout.
  auto* row = qobject_cast<QHBoxLayout*>(_conversationSearch->parentWidget()->layout());
  auto button = [&](const char* name, ShellIcon icon, const QString& tip) {
    auto* b = new QToolButton(_conversationSearch->parentWidget());
    b->setObjectName(QString::fromUtf8(name));
    b->setToolTip(tip);
    b->setFixedSize(32, 32);
    b->setIconSize(QSize(18, 18));
    b->setIcon(shellIcon(icon, QColor(0xFF6B7280), 18));
    // Square like the refresh button beside it, not the filled look of the program's buttons.
    b->setProperty("headerSquare", true);
    // Set here because applyColors() has already run in the constructor and runs again only when
    // the palette turns dark or light.
    b->setStyleSheet(headerSquareSheet());
    row->addWidget(b);
    return b;
  };
  _newGroupButton = button("newGroupButton", ShellIcon::groupAdd, tr8(t().general.add()));
  // The details of the open group conversation: the "more" button of its pane's header.
  _groupDetailsButton = _conversation->addHeaderButton(ShellIcon::more, tr8(t().general.edit()),
                                                       QStringLiteral("groupDetailsButton"));
  connect(_newGroupButton, &QToolButton::clicked, this, [this] {
    if (_groups) _groups->createGroupConversation();
  });
  // The conversation is looked up at the click, so the details are those of the group open now. A
  // conversation without a group id does nothing.
  connect(_groupDetailsButton, &QToolButton::clicked, this, [this] {
    const ChatConversation* c = _port.snapshot().chat->selectedConversation();
    if (_groups && c && c->groupId) _groups->showGroupDetails(*c->groupId);
  });
  // Group data is not part of the port's snapshot, so its changes need their own way into
  // rebuild(), where they decide the read-only state and the details button.
  connect(port, &GroupShellPort::snapshotChanged, this, &ChatShellPage::rebuild);
  rebuild();
}

QWidget* ChatShellPage::buildConversationList() {
  auto* pane = new QWidget(this);
  QVBoxLayout* column = edgeColumn(pane, "conversationListPane");
  // The true asks for the avatars as well once the devices are refreshed; the automatic scan in
  // start() passes false.
  column->addWidget(listHeader(
      _conversationSearch, tr8(t().chatUi.search()), tr8(t().chatUi.scan()),
      [this] { _port.refreshNearbyDevices("chat_shell_main_conversation_list", true); }, pane));
  connect(_conversationSearch, &QLineEdit::textChanged, this, &ChatShellPage::setConversationQuery);
  _conversationList = rowList("conversationList", pane);
  _conversationList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _conversationModel = new ConversationListModel(this);
  _listDelegate = new ConversationListDelegate(this);
  _conversationList->setModel(_conversationModel);
  _conversationList->setItemDelegate(_listDelegate);
  // Rows are of mixed kinds. A conversation is opened by its id, a device row goes to
  // pickOnlineDevice(), and a row for which deviceAt() gives null ignores the click.
  connect(_conversationList, &QListView::clicked, this, [this](const QModelIndex& index) {
    using Kind = ConversationListModel::RowKind;
    const int row = index.row();
    if (_conversationModel->kindAt(row) == Kind::conversation)
      openConversation(_conversationModel->conversationAt(row)->id);
    else if (const common::Device* d = _conversationModel->deviceAt(row))
      pickOnlineDevice(*d);
  });
  column->addWidget(_conversationList, 1);
  return pane;
}

QWidget* ChatShellPage::buildContactList() {
  auto* pane = new QWidget(this);
  QVBoxLayout* column = edgeColumn(pane, "contactListPane");
  column->addWidget(listHeader(
      _contactSearch, tr8(t().chatUi.searchContacts()), tr8(t().chatUi.refresh()),
      [this] { _port.refreshNearbyDevices("chat_shell_main_desktop_contacts", true); }, pane));
  connect(_contactSearch, &QLineEdit::textChanged, this, &ChatShellPage::setContactQuery);
  _contactList = rowList("contactList", pane);
  _contactModel = new ConversationListModel(this);
  _contactList->setModel(_contactModel);
  _contactList->setItemDelegate(_listDelegate);
  connect(_contactList, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (const common::Device* d = _contactModel->deviceAt(index.row())) openContact(*d);
  });
  column->addWidget(_contactList, 1);
  // Takes turns with the list: both have stretch 1, and rebuild() shows the label exactly when the
  // filtered contacts are empty, so whichever is visible fills the space.
  _noContacts = new QLabel(tr8(t().chatUi.noOnlineContacts()), pane);
  _noContacts->setAlignment(Qt::AlignCenter);
  column->addWidget(_noContacts, 1);
  return pane;
}

QWidget* ChatShellPage::buildFilesPane() {
  _filesPane = new QWidget(this);
  QVBoxLayout* column = edgeColumn(_filesPane, "transferredFilesPane");
  _filesHeader = new QWidget(_filesPane);
  _filesHeader->setFixedHeight(kHeaderHeight);
  auto* row = new QHBoxLayout(_filesHeader);
  row->setContentsMargins(20, 0, 20, 1);
  auto* icon = new QLabel(_filesHeader);
  icon->setPixmap(shellIcon(ShellIcon::folder, QColor(0xFF6B7280), 22).pixmap(22, 22));
  row->addWidget(icon);
  auto* title = new QLabel(tr8(t().chatUi.transferredFiles()), _filesHeader);
  QFont f = title->font();
  f.setPixelSize(18);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);
  row->addWidget(title, 1);
  column->addWidget(_filesHeader);
  _filesList = new QListWidget(_filesPane);
  _filesList->setObjectName(QStringLiteral("transferredFilesList"));
  _filesList->setFrameShape(QFrame::NoFrame);
  _filesList->setIconSize(QSize(22, 22));
  connect(_filesList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // The row number doubles as the index into _transferredItems, which holds because
    // showTransferredFiles() fills the two together in the same order. The range check also covers
    // the -1 given for an item not in the list.
    const int i = _filesList->row(item);
    if (i < 0 || i >= int(_transferredItems.size())) return;
    const std::string& path = _transferredItems[std::size_t(i)].filePath;
    // A content URI is not a directory path that could be split at its last slash, so it is passed
    // on whole and without a file name.
    if (path.starts_with("content://")) {
      _port.openFolder(path, std::nullopt);
      return;
    }
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      _port.openFolder(path, std::nullopt);
      return;
    }
    // For example, "/home/docs/a.txt" gives the folder "/home/docs" and the name "a.txt". For
    // "/a.txt" the slash is at 0 and substr would give an empty folder, so "/" is used instead.
    _port.openFolder(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
  });
  column->addWidget(_filesList, 1);
  _filesStatus = new QLabel(_filesPane);
  _filesStatus->setObjectName(QStringLiteral("transferredFilesStatus"));
  _filesStatus->setAlignment(Qt::AlignCenter);
  _filesStatus->setWordWrap(true);
  column->addWidget(_filesStatus, 1);
  // Starts hidden so that the status label has the space until the first load brings items.
  _filesList->hide();
  return _filesPane;
}

// Gives every part its colour from _colors; call it after each change of that field. The scrolling
// views need their viewport filled too, because it is a separate child widget that covers the
// view's inside.
void ChatShellPage::applyColors() {
  fillBackground(_rail, _colors.railBackground);
  fillBackground(_listStack, _colors.listBackground);
  fillBackground(_conversationList, _colors.listBackground);
  fillBackground(_conversationList->viewport(), _colors.listBackground);
  fillBackground(_contactList, _colors.listBackground);
  fillBackground(_contactList->viewport(), _colors.listBackground);
  fillBackground(_divider, _colors.border);
  fillBackground(_emptyPane, _colors.chatBackground);
  fillBackground(_filesPane, _colors.chatBackground);
  fillBackground(_filesHeader, _colors.chatHeader);
  fillBackground(_filesList, _colors.chatBackground);
  fillBackground(_filesList->viewport(), _colors.chatBackground);
  const QString muted = QStringLiteral("color: %1;").arg(_colors.textMuted.name());
  _emptyPane->setStyleSheet(muted);
  _noContacts->setStyleSheet(muted);
  _filesStatus->setStyleSheet(muted);
  const QString field = QStringLiteral(
                            "QLineEdit { background: %1; border: none; border-radius: 7px; "
                            "padding: 0 8px; color: %2; }")
                            .arg(_colors.fieldFill.name(), _colors.textStrong.name());
  _conversationSearch->setStyleSheet(field);
  _contactSearch->setStyleSheet(field);
  // Searches all descendants, so it also reaches buttons added after construction, such as the
  // new-group one. A button without the property yields an invalid value, which reads as false.
  for (QToolButton* b : findChildren<QToolButton*>())
    if (b->property("headerSquare").toBool()) b->setStyleSheet(headerSquareSheet());
  _listDelegate->setColors(_colors);
  _conversation->setColors(_colors);
  _railPane.reset();  // the icons take the new colours
  updateRail();
}

// Draws the icons only when the pane differs from the one they were last drawn for, as rebuild()
// calls this on every snapshot. An empty _railPane never equals a pane and so forces a redraw.
void ChatShellPage::updateRail() {
  if (_railPane == _pane) return;
  _railPane = _pane;
  const ShellIcon icons[] = {ShellIcon::chats, ShellIcon::contacts, ShellIcon::folder};
  for (std::size_t i = 0; i < _railButtons.size(); ++i) {
    // Compares the pane's numeric value with the button's position, so the DesktopPane values have
    // to run in rail order: chats 0, contacts 1, files 2.
    const bool selected = static_cast<int>(_pane) == static_cast<int>(i);
    _railButtons[i]->setIcon(
        shellIcon(icons[i], selected ? QColor::fromRgba(kShellAccent) : _colors.iconMuted, 26));
  }
}

void ChatShellPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    const ShellColors next = ShellColors::forPalette(palette());
    // A palette change that stays on the same side, dark or light, keeps the current colours.
    // _colors is replaced before applyColors() runs, so a palette event raised meanwhile finds
    // both sides equal and stops here.
    if (next.isDark != _colors.isDark) {
      _colors = next;
      applyColors();
    }
  }
}

void ChatShellPage::selectPane(DesktopPane pane) {
  _pane = pane;
  rebuild();
}

// Serves both typing and calls from code. When the field shows something else, setText() emits
// textChanged and enters this method again; that inner call finds the texts equal, so the
// recursion ends after one level. The second rebuild() this causes gives the same result.
void ChatShellPage::setConversationQuery(const QString& text) {
  _conversationQuery = text.toStdString();
  if (_conversationSearch->text() != text) _conversationSearch->setText(text);
  rebuild();
}

// Works like setConversationQuery(). The filter shows its effect only on the contacts pane, since
// rebuild() fills just the list in front; the stored text is applied when that pane is next
// chosen.
void ChatShellPage::setContactQuery(const QString& text) {
  _contactQuery = text.toStdString();
  if (_contactSearch->text() != text) _contactSearch->setText(text);
  rebuild();
}

// Uses the same findTarget() call as rebuild(), so a send looks for its device the way the pane
// does. Empty when no conversation is selected.
std::optional<common::Device> ChatShellPage::currentTarget() const {
  const ChatShellSnapshot& s = _port.snapshot();
  const ChatConversation* c = s.chat->selectedConversation();
  if (!c) return std::nullopt;
  return findTarget(*c, s.lanDevices);
}

// Brings the visible part of the page in line with the current snapshot and may run at any time
// after construction. Parts out of sight are left as they are; selectPane() calls it again, which
// brings them up to date.
void ChatShellPage::rebuild() {
  const ChatShellSnapshot& s = _port.snapshot();
  const ChatState& chat = *s.chat;

  _profileButton->setIcon(QIcon(roundAvatarPixmap(QString::fromStdString(s.alias), s.avatarBase64,
                                                  QColor(_colors.isDark ? 0xFF4B5563 : 0xFF9CA3AF),
                                                  QColor(Qt::white), 36)));
  _profileButton->setToolTip(QString::fromStdString(s.alias));
  updateRail();

  if (_pane == DesktopPane::files) {
    _main->setCurrentIndex(1);
    refreshTransferredFiles();
    // The conversation lists and the open conversation are not refreshed while the files cover
    // them.
    return;
  }
  _main->setCurrentIndex(0);
  _listStack->setCurrentIndex(_pane == DesktopPane::chats ? 0 : 1);

  const std::vector<ChatConversation> sorted = chat.sortedConversations();
  if (_pane == DesktopPane::chats) {
    // Read before the rows are replaced and put back afterwards, so a snapshot arriving while the
    // user reads further down does not move the list.
    const int scroll = _conversationList->verticalScrollBar()->value();
    _conversationModel->setConversations(filterConversations(sorted, _conversationQuery),
                                         chat.selectedConversationId, s.lanDevices, s.peerAvatars);
    _conversationList->verticalScrollBar()->setValue(scroll);
  } else {
    const std::vector<common::Device> contacts = filterContacts(s.lanDevices, _contactQuery);
    _contactModel->setContacts(contacts, s.peerAvatars);
    _contactList->setVisible(!contacts.empty());
    _noContacts->setVisible(contacts.empty());
  }

  const ChatConversation* selected = chat.selectedConversation();
  if (!selected) {
    _conversationArea->setCurrentWidget(_emptyPane);
    return;
  }
  const std::optional<common::Device> target = findTarget(*selected, s.lanDevices);
  std::optional<std::string> cached;
  // A peer without a stored avatar leaves cached empty, which keeps "no avatar known" apart from
  // an empty string.
  if (auto it = s.peerAvatars.find(selected->peerFingerprint); it != s.peerAvatars.end())
    cached = it->second;
  _conversation->showConversation(*selected, target, chat, cached, s.avatarBase64);
  // Follows showConversation() because the reason belongs to the conversation just shown. It is
  // worked out on every rebuild, as a change in the groups can alter it while the same
  // conversation stays open.
  if (_groups)
    _conversation->setReadOnly(readOnlyReason(*selected, _groups->port().snapshot().groups));
  if (_groupDetailsButton) {
    // Only a group held here has details to show.
    _groupDetailsButton->setVisible(
        _groups && selected->type == ChatConversationType::group && selected->groupId &&
        _groups->port().snapshot().groups.find(*selected->groupId) != nullptr);
  }
  // Raised last, when the pane already holds the selected conversation, so the previous one does
  // not appear first.
  _conversationArea->setCurrentWidget(_conversation);
}

// Loads the files again only when the key computed from the conversations differs from the last
// one, as rebuild() calls this on every snapshot while the files pane is open.
void ChatShellPage::refreshTransferredFiles() {
  const ChatShellSnapshot& s = _port.snapshot();
  const std::vector<ChatConversation> sorted = s.chat->sortedConversations();
  const std::string key = transferredFilesKey(sorted);
  if (_transferredFilesKey == key) return;
  // Stored before the load starts, so snapshots arriving meanwhile with the same key do not start
  // a second one.
  _transferredFilesKey = key;
  // Numbers the loads so that answers may come in any order: if load 3 answers after load 4 has
  // started, its number no longer equals _transferredLoad and the answer is ignored.
  const int load = ++_transferredLoad;
  // The placeholder appears only until a load has succeeded once. Later reloads leave the present
  // content up until their answer replaces it, which avoids flicker.
  if (!_transferredLoaded) {
    _filesList->hide();
    _filesStatus->setText(QStringLiteral("…"));
    _filesStatus->show();
  }
  QPointer<ChatShellPage> self(this);
  // The lambda keeps its own copy of sorted, so the entries are matched with the conversations the
  // key was computed from, even if the snapshot has changed by then.
  _port.loadTransferredFiles(
      [self, load, sorted](std::optional<std::vector<ChatStoredMessageEntry>> entries,
                           std::string error) {
        if (!self || load != self->_transferredLoad) return;
        if (!entries) {
          // A failed read says so; the next change of the conversations tries again.
          self->_transferredFilesKey.reset();
          self->_filesList->hide();
          self->_filesStatus->setText(QString::fromStdString(error));
          self->_filesStatus->show();
          return;
        }
        self->_transferredLoaded = true;
        self->showTransferredFiles(transferredFileItems(*entries, sorted));
      });
}

// Replaces the stored items and the rows in one go; the click handler depends on both having the
// same order and length. clear() deletes the old row items, and passing the list to a new item
// appends it.
void ChatShellPage::showTransferredFiles(const std::vector<TransferredFileItem>& items) {
  _transferredItems = items;
  _filesList->clear();
  for (const TransferredFileItem& item : items) {
    auto* row = new QListWidgetItem(_filesList);
    QString text = QString::fromStdString(item.fileName) + QStringLiteral("\n") +
                   QString::fromStdString(item.conversationTitle) + QStringLiteral(" - ") +
                   item.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The size is left out when it is not known, instead of being shown as zero.
    if (item.fileSize)
      text += QStringLiteral("  ·  ") + QString::fromStdString(asReadableFileSize(*item.fileSize));
    row->setText(text);
    // Only a failed delivery gets the red cross; every other state gets the green check.
    const bool failed = item.delivery == ChatMessageDelivery::failed;
    row->setIcon(failed ? shellIcon(ShellIcon::cross, QColor(0xFFC0392B), 22)
                        : shellIcon(ShellIcon::check, QColor(0xFF2E8B57), 22));
    row->setSizeHint(QSize(0, 56));
  }
  _filesList->setVisible(!items.empty());
  _filesStatus->setVisible(items.empty());
  if (items.empty()) _filesStatus->setText(tr8(t().chatUi.noTransferredFilesYet()));
}

// Nothing is updated here: the newly selected conversation appears when the port reports its
// changed snapshot.
void ChatShellPage::openConversation(const std::string& id) {
  _port.selectConversation(id, [](auto) {});
}

// Runs in a chain: the conversation's id must be known before it can be selected, and the pane
// changes only after the selection went through. On an error the contacts stay in front. Each
// callback tests the QPointer again, as the page may be deleted between the steps.
void ChatShellPage::openContact(const common::Device& device) {
  _port.refreshAvatarIfNeeded(device, "chat_shell_main_open_conversation");
  QPointer<ChatShellPage> self(this);
  _port.ensureConversation(device, [self](std::string id) {
    if (!self) return;
    self->_port.selectConversation(id, [self](std::optional<std::string> error) {
      if (self && !error) self->selectPane(DesktopPane::chats);
    });
  });
}

// Differs from openContact() in leaving the pane alone, because these rows are in the conversation
// list and the chats pane is already in front.
void ChatShellPage::pickOnlineDevice(const common::Device& device) {
  _port.refreshAvatarIfNeeded(device, "chat_shell_main_conversation_pick");
  QPointer<ChatShellPage> self(this);
  _port.ensureConversation(device, [self](std::string id) {
    if (self) self->_port.selectConversation(id, [](auto) {});
  });
}

void ChatShellPage::sendText() {
  // Only the text field is passed; the conversation and target come from the context function
  // given to _send in the constructor.
  _send.sendText(_conversation->messageField());
}

void ChatShellPage::sendFiles() {
  _send.sendFiles();
}

void ChatShellPage::showSnack(const std::string& message) {
  _port.showSnack(message);
}

void ChatShellPage::editProfile() {
  // editAlias is read at the click, so a replacement set after construction takes effect.
  editShellProfile(_port, this, editAlias);
}

}  // namespace zt::app
