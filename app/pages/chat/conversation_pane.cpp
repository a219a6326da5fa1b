/*
 * Shows one conversation: header with search, message list, emoji panel and input row, in a wide
 * or a narrow form fixed at construction. showConversation is the entry point for new data; it
 * keeps a copy of the chat state, fills the list and lets applyBuildRules decide on scrolling.
 * Requests leave through the port or the callbacks onSend, onAttach and onBack, and their results
 * come back in a later showConversation or showTransfers. Work that depends on the list's new
 * layout is put off to the next frame. _keepingScrollOffset links paging and scrolling: while it
 * is set, new rows do not pull the list to its end.
 */
#include "app/pages/chat/conversation_pane.h"

#include <QEasingCurve>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/conversation_list_model.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/chat/group_transfer_details.h"
#include "app/widget/chat/message_bubble_delegate.h"
#include "app/widget/chat/message_list_view.h"
#include "app/widget/chat/resolve_transfer.h"
#include "app/widget/shell_icons.h"
#include "app/widget/start_aligned_label.h"

namespace zt::app {

namespace {

constexpr int kHeaderHeight = 64;
constexpr int kNarrowHeaderHeight = 60;
// The 24 emoji make three rows of eight. Three 46 px cells and two 8 px gaps take 154 px, and the
// panel less its two 12 px margins has 160.
constexpr int kNarrowEmojiPanelHeight = 184;
constexpr int kNarrowEmojiCell = 46;  // at most 48; three rows fit the panel without a scroll bar
constexpr int kPullDistancePx = 40;   // a drag this far down at the top asks for older messages
constexpr int kSearchDebounceMs = 250;
constexpr int kScrollAnimationMs = 180;
constexpr int kTopSlackPx = 4;  // this close to the top counts as the top
constexpr int kEmojiPanelHeight = 210;
constexpr int kEmojiCell = 36;
constexpr int kFieldMaxLines = 4;

QToolButton* headerButton(ShellIcon icon, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  b->setIconSize(QSize(20, 20));
  b->setFixedSize(34, 34);
  b->setIcon(shellIcon(icon, QColor(0xFF6B7280), 20));
  return b;
}

// "After the next frame": once the events queued now (the list's delayed layout) have run.
void afterNextFrame(QObject* context, std::function<void()> fn) {
  // The timer is tied to context, so fn is dropped if that object is destroyed first.
  QTimer::singleShot(0, context, std::move(fn));
}

}  // namespace

MessageField::MessageField(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("messageField"));
  setPlaceholderText(tr8(t().chatUi.typeMessage()));
  // Tab leaves the field instead of typing a tab character.
  setTabChangesFocus(true);
  connect(document(), &QTextDocument::contentsChanged, this, &MessageField::fitHeight);
  // Nothing has changed the document yet, so the signal has not fired and the first height is set
  // by hand.
  fitHeight();
}

void MessageField::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
    // Returning without the base class keeps the line break out of the text. Shift+Enter goes on
    // to the base class and starts a new line. The text itself is left as it is; the receiver of
    // submitted has to read and clear it.
    emit submitted();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void MessageField::fitHeight() {
  const int blocks = document()->blockCount();
  // An empty document still has one block. Six blocks give the height of four lines and a scroll
  // bar; four blocks give the same height without one.
  const int lines = std::clamp(blocks, 1, kFieldMaxLines);
  const int line = fontMetrics().lineSpacing();
  // Room for the style's padding and border too, so one line needs no scroll bar.
  setVerticalScrollBarPolicy(blocks > kFieldMaxLines ? Qt::ScrollBarAsNeeded
                                                     : Qt::ScrollBarAlwaysOff);
  setFixedHeight(lines * line + 2 * int(document()->documentMargin()) + 2 * frameWidth() + 12);
}

MessageListModel* ConversationPane::messageModel() const {
  return _list->messageModel();
}

// Widgets go into the column from top to bottom, so the order of building is the order on screen.
// setColors comes last because it touches the header, list, input area, emoji panel and buttons,
// all of which must exist by then.
ConversationPane::ConversationPane(ChatShellPort& port, QWidget* parent, ConversationPaneForm form)
    : QWidget(parent), _port(port), _form(form) {
  setObjectName(QStringLiteral("conversationPane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());

  // Call banners and screen-share previews go here once calls exist.
  _bannerHost = new QWidget(this);
  _bannerHost->setObjectName(QStringLiteral("callBannerHost"));
  new QVBoxLayout(_bannerHost);
  _bannerHost->layout()->setContentsMargins(12, 8, 12, 0);
  // Hidden widgets take no room in a layout, so the list starts right below the header.
  _bannerHost->hide();
  column->addWidget(_bannerHost);

  _list = new MessageListView(this);
  _list->setObjectName(QStringLiteral("messageList"));
  // A scroll area gets its mouse events on the viewport, so the filter for taps and pulls has to
  // sit there and not on the list.
  _list->viewport()->installEventFilter(this);
  // Narrow: a wheel turn up at the top is the mouse's pull.
  connect(_list, &MessageListView::loadOlderRequested, this, [this] {
    if (_form == ConversationPaneForm::narrow)
      pullToRefresh();
    else
      maybeLoadOlder();
  });
  connect(_list, &MessageListView::openFolderRequested, this,
          [this](const QString& folder, const QString& file) {
            // An empty file name means that just the folder is wanted, which the port takes as
            // nullopt.
            _port.openFolder(folder.toStdString(),
                             file.isEmpty() ? std::nullopt : std::optional(file.toStdString()));
          });
  connect(_list, &MessageListView::cancelSendRequested, this,
          [this](const QString& id) { _port.cancelTransfer(id.toStdString(), true); });
  connect(_list, &MessageListView::cancelReceiveRequested, this,
          [this](const QString& id) { _port.cancelTransfer(id.toStdString(), false); });
  connect(_list, &MessageListView::cancelGroupTransferRequested, this,
          [this](const QString& id) { _port.cancelGroupTransfer(id.toStdString()); });
  connect(_list, &MessageListView::groupTransferDetailsRequested, this,
          [this](const QString& id) { showGroupTransferDetails(id.toStdString()); });
  // The only stretch in the column, so the list takes all height that header, banner and input
  // leave over and shrinks when the emoji panel opens.
  column->addWidget(_list, 1);
  if (_form == ConversationPaneForm::narrow) {
    // Always there and draggable, thin.
    _list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _list->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(0,0,0,70); border-radius: 2px; "
        "min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));
  }

  if (_form == ConversationPaneForm::wide) {
    // Reaching the top by the scroll bar pages back too (the narrow form pages only by a pull).
    QScrollBar* bar = _list->verticalScrollBar();
    connect(bar, &QScrollBar::actionTriggered, this, [this](int) {
      // The action moves the slider after this signal.
      afterNextFrame(this, [this] { maybeLoadOlder(); });
    });
    // During a drag maybeLoadOlder turns back because the slider is down, so the end of the drag
    // needs its own check.
    connect(bar, &QScrollBar::sliderReleased, this, [this] { maybeLoadOlder(); });
  }

  column->addWidget(buildInput());

  _searchDebounce = new QTimer(this);
  _searchDebounce->setSingleShot(true);
  _searchDebounce->setInterval(kSearchDebounceMs);
  connect(_searchDebounce, &QTimer::timeout, this, [this] {
    // The id is read when the timer fires, not when the text was typed. That is why a switch of
    // conversation has to stop this timer.
    if (!_conversationId.empty()) _port.searchMessages(_conversationId, _searchText);
  });
  setColors(_colors);
}

QWidget* ConversationPane::buildHeader() {
  _header = new QWidget(this);
  _header->setObjectName(QStringLiteral("conversationHeader"));
  const bool narrow = _form == ConversationPaneForm::narrow;
  _header->setFixedHeight(narrow ? kNarrowHeaderHeight : kHeaderHeight);
  _header->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(_header);
  row->setContentsMargins(narrow ? 4 : 16, 0, 12, 1);
  row->setSpacing(narrow ? 8 : 10);
  if (narrow) {
    _backButton = zt::app::backButton(_header);
    connect(_backButton, &QToolButton::clicked, this, [this] {
      // The callback is looked up at the click, so it may be set after construction or left empty.
      // onAttach and onSend are treated alike.
      if (onBack) onBack();
    });
    row->addWidget(_backButton);
  }
  _avatar = new QLabel(_header);
  _avatar->setFixedSize(36, 36);
  row->addWidget(_avatar);
  _title = new QLabel(_header);
  _title->setObjectName(QStringLiteral("conversationTitle"));
  QFont titleFont = _title->font();
  titleFont.setPixelSize(18);
  titleFont.setWeight(narrow ? QFont::DemiBold : QFont::Medium);
  _title->setFont(titleFont);
  // With its width ignored, a long title cannot force the whole pane wider; it gets whatever the
  // stretch leaves.
  _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  alignAtLayoutStart(_title);
  // Narrow: the status goes under the title.
  auto* titleColumn = new QVBoxLayout;
  titleColumn->setSpacing(2);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->addStretch(1);
  titleColumn->addWidget(_title);
  if (narrow)
    row->addLayout(titleColumn, 1);
  else
    row->addWidget(_title, 1);
  _search = new QLineEdit(_header);
  _search->setObjectName(QStringLiteral("conversationSearch"));
  _search->setPlaceholderText(tr8(t().chatUi.searchChats()));
  _search->setFrame(false);
  _search->hide();
  // textEdited fires for typing but not for clear(), so closing the search or changing
  // conversation does not run onSearchChanged.
  connect(_search, &QLineEdit::textEdited, this, &ConversationPane::onSearchChanged);
  // Search field and title both have stretch 1. updateHeaderMode shows one of them at a time, so
  // each fills the same space in its turn.
  row->addWidget(_search, 1);
  _status = new QLabel(_header);
  _status->setObjectName(QStringLiteral("conversationStatus"));
  QFont statusFont = _status->font();
  statusFont.setPixelSize(12);
  _status->setFont(statusFont);
  if (narrow) {
    _status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    alignAtLayoutStart(_status);
    titleColumn->addWidget(_status);
    titleColumn->addStretch(1);
  } else {
    // Deleting a layout frees its items but not the widgets, so the title label lives on in the
    // row.
    delete titleColumn;
    row->addWidget(_status);
  }
  _searchButton = headerButton(ShellIcon::search, _header);
  _searchButton->setObjectName(QStringLiteral("conversationSearchButton"));
  connect(_searchButton, &QToolButton::clicked, this, &ConversationPane::toggleSearch);
  row->addWidget(_searchButton);
  // The call and group-details buttons come with calls and groups; until then none is shown.
  return _header;
}

QWidget* ConversationPane::buildEmojiPanel() {
  const bool narrow = _form == ConversationPaneForm::narrow;
  const int cellSize = narrow ? kNarrowEmojiCell : kEmojiCell;
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("emojiPanel"));
  panel->setFixedHeight(narrow ? kNarrowEmojiPanelHeight : kEmojiPanelHeight);
  auto* outer = new QVBoxLayout(panel);
  outer->setContentsMargins(narrow ? 12 : 8, narrow ? 12 : 8, narrow ? 12 : 8, narrow ? 12 : 8);
  auto* scroll = new QScrollArea(panel);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* grid = new QWidget(scroll);
  auto* cells = new QGridLayout(grid);
  cells->setSpacing(narrow ? 8 : 4);
  cells->setContentsMargins(0, 0, 0, 0);
  const int kColumns = narrow ? 8 : 12;
  int i = 0;
  for (const QString& emoji : emojiCandidates()) {
    auto* cell = new QToolButton(grid);
    cell->setAutoRaise(true);
    cell->setText(emoji);
    cell->setFixedSize(cellSize, cellSize);
    QFont f = cell->font();
    f.setPixelSize(narrow ? 24 : 20);
    cell->setFont(f);
    connect(cell, &QToolButton::clicked, this, [this, emoji] { insertEmoji(emoji); });
    // Emoji 9 lands in row 1, column 1 of the narrow grid and in row 0, column 9 of the wide one.
    cells->addWidget(cell, i / kColumns, i % kColumns);
    ++i;
  }
  // The empty row and column past the last cells take the spare space, which keeps the cells
  // packed at the top left.
  cells->setRowStretch(cells->rowCount(), 1);
  cells->setColumnStretch(kColumns, 1);
  scroll->setWidget(grid);
  outer->addWidget(scroll);
  panel->hide();
  return panel;
}

// The wide form stacks a tool row, the emoji panel and the field with its send button. The narrow
// form puts both tools into the field's row, so the buttons are made first and placed where the
// form wants them.
QWidget* ConversationPane::buildInput() {
  const bool narrow = _form == ConversationPaneForm::narrow;
  _inputArea = new QWidget(this);
  _inputArea->setObjectName(QStringLiteral("conversationInput"));
  _inputArea->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(_inputArea);
  column->setContentsMargins(narrow ? 8 : 12, 6, narrow ? 8 : 12, narrow ? 8 : 12);
  column->setSpacing(0);
  _emojiButton = headerButton(ShellIcon::emoji, _inputArea);
  _emojiButton->setObjectName(QStringLiteral("emojiButton"));
  connect(_emojiButton, &QToolButton::clicked, this, &ConversationPane::toggleEmojiPanel);
  _attachButton = headerButton(narrow ? ShellIcon::plusCircle : ShellIcon::attach, _inputArea);
  _attachButton->setObjectName(QStringLiteral("attachButton"));
  connect(_attachButton, &QToolButton::clicked, this, [this] {
    if (onAttach) onAttach();
  });
  if (!narrow) {
    auto* tools = new QHBoxLayout;
    tools->setSpacing(4);
    tools->addWidget(_emojiButton);
    tools->addWidget(_attachButton);
    tools->addStretch(1);
    column->addLayout(tools);
  }
  // The panel keeps its spacing only while it is open: 6 px above and 8 below in the wide
  // form, 8 below in the narrow one, where it sits above the input row.
  _emojiPanel = buildEmojiPanel();
  _emojiHost = new QWidget(_inputArea);
  auto* panelRow = new QVBoxLayout(_emojiHost);
  panelRow->setContentsMargins(0, narrow ? 0 : 6, 0, 8);
  panelRow->addWidget(_emojiPanel);
  // From here on the host alone decides whether the panel is seen; the panel was hidden when built
  // and would stay so inside a visible host.
  _emojiPanel->show();
  _emojiHost->hide();
  column->addWidget(_emojiHost);
  if (!narrow) column->addSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(narrow ? 4 : 8);
  if (narrow) {
    row->addWidget(_emojiButton, 0, Qt::AlignBottom);
    row->addWidget(_attachButton, 0, Qt::AlignBottom);
  }
  _field = new MessageField(_inputArea);
  _field->installEventFilter(this);
  connect(_field, &MessageField::submitted, this, [this] {
    if (onSend) onSend();
  });
  // Aligned to the bottom like its neighbours, so the buttons stay beside the last line while the
  // field grows.
  row->addWidget(_field, 1, Qt::AlignBottom);
  _sendButton = new QPushButton(narrow ? QString() : tr8(t().chatUi.send()), _inputArea);
  _sendButton->setObjectName(QStringLiteral("sendButton"));
  if (narrow) {
    _sendButton->setToolTip(tr8(t().chatUi.send()));
    _sendButton->setIcon(shellIcon(ShellIcon::send, QColor::fromRgba(kShellAccent), 22));
    _sendButton->setIconSize(QSize(22, 22));
    _sendButton->setFixedSize(38, 38);
  } else {
    _sendButton->setFixedHeight(38);
  }
  // Does the same as Enter in the field. The pane neither reads nor checks the text here; that is
  // left to onSend.
  connect(_sendButton, &QPushButton::clicked, this, [this] {
    if (onSend) onSend();
  });
  row->addWidget(_sendButton, 0, Qt::AlignBottom);
  column->addLayout(row);
  return _inputArea;
}

// Also runs when the emoji panel opens or closes, because the emoji icon's colour depends on
// _emojiPanelOpen. It can be called repeatedly: each style is set anew, not added to.
void ConversationPane::setColors(const ShellColors& colors) {
  _colors = colors;
  // Sets Window and Base alike, so the colour holds whichever of the two roles a widget fills its
  // background with.
  auto paint = [](QWidget* w, QColor c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
  };
  paint(_header, colors.chatHeader);
  // Starts from the full light or dark set and replaces three colours with the shell's, so the
  // remaining ones still suit the theme.
  BubblePalette bubbles = colors.isDark ? BubblePalette::dark() : BubblePalette::light();
  bubbles.chatBackground = colors.chatBackground;
  bubbles.bubbleIncoming = colors.bubbleIncoming;
  bubbles.bubbleOutgoing = colors.bubbleOutgoing;
  _list->setBubblePalette(bubbles);
  paint(_inputArea, colors.chatInputBackground);
  if (_form == ConversationPaneForm::narrow)
    _emojiPanel->setStyleSheet(
        QStringLiteral("#emojiPanel { background: %1; border: 1px solid rgba(0,0,0,20); "
                       "border-radius: 12px; }")
            .arg(colors.bubbleIncoming.name()));
  else
    _emojiPanel->setStyleSheet(
        QStringLiteral("#emojiPanel { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg((colors.isDark ? QColor(0xFF1F2329) : QColor(Qt::white)).name(),
                 colors.border.name()));
  _title->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textStrong.name()));
  if (_form == ConversationPaneForm::narrow)
    _sendButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; }"));
  else
    _sendButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                       "border-radius: 6px; padding: 0 18px; } "
                       "QPushButton:pressed { background: %2; } "
                       "QPushButton:disabled { background: %3; color: %4; }")
            .arg(QColor::fromRgba(kShellAccentStrong).name(),
                 QColor::fromRgba(kShellAccentStrongPressed).name(), colors.fieldFill.name(),
                 colors.textMuted.name()));
  _field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px "
                                       "solid %3; border-radius: 6px; padding: 2px 4px; }")
                            .arg((colors.isDark ? QColor(0xFF26292E) : QColor(Qt::white)).name(),
                                 colors.textStrong.name(), colors.border.name()));
  _emojiButton->setIcon(shellIcon(
      ShellIcon::emoji, _emojiPanelOpen ? QColor::fromRgba(kShellAccent) : colors.iconMuted, 20));
  // An icon is drawn in a fixed colour, so the buttons are kept together with their icon kinds to
  // be drawn again here.
  for (const auto& [button, icon] : _extraButtons)
    button->setIcon(shellIcon(icon, colors.iconMuted, 20));
  _list->viewport()->update();
}

// The button goes to the right end of the header, after the search button and those added earlier.
// The header is its parent and deletes it; the caller connects its click.
QToolButton* ConversationPane::addHeaderButton(ShellIcon icon, const QString& tip,
                                               const QString& name) {
  QToolButton* button = headerButton(icon, _header);
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setIcon(shellIcon(icon, _colors.iconMuted, 20));
  _header->layout()->addWidget(button);
  _extraButtons.emplace_back(button, icon);
  return button;
}

// An empty reason opens the input again. Otherwise the reason takes the place of the field's hint,
// so it can be read only while the field is empty. Message list and search stay usable.
void ConversationPane::setReadOnly(const QString& reason) {
  const bool open = reason.isEmpty();
  for (QWidget* w : {static_cast<QWidget*>(_field), static_cast<QWidget*>(_attachButton),
                     static_cast<QWidget*>(_emojiButton), static_cast<QWidget*>(_sendButton)})
    w->setEnabled(open);
  if (!open) _emojiHost->hide();
  _field->setPlaceholderText(open ? tr8(t().chatUi.typeMessage()) : reason);
}

// Serves both a switch of conversation and a fresh state of the one on show; the id tells them
// apart. Search text and scroll position are reset only on a switch, so an incoming message does
// not disturb a search being typed.
void ConversationPane::showConversation(const ChatConversation& conversation,
                                        const std::optional<common::Device>& target,
                                        const ChatState& state,
                                        const std::optional<std::string>& peerAvatar,
                                        const std::optional<std::string>& ownAvatar) {
  if (conversation.id != _conversationId) {
    // Another conversation: its search starts closed and the list ends at its newest message.
    _searchDebounce->stop();
    _search->clear();
    _searchOpen = false;
    // Zero makes applyBuildRules treat the first messages as an opening, which jumps to the end,
    // and not as new arrivals, which glide.
    _lastMessageCount = 0;
    _keepingScrollOffset = false;
    _conversationId = conversation.id;
    scheduleScrollToLatest(false, 1);
  }
  // Kept for calls between two updates: isSearchActive and loadOlderMessages read this copy, so
  // they see the state as of the last showConversation.
  _state = std::make_shared<const ChatState>(state);
  _group = conversation.type == ChatConversationType::group;
  _online = target.has_value();
  _title->setText(QString::fromStdString(conversation.title));

  const std::optional<std::string> image =
      target && target->avatarBase64 ? target->avatarBase64 : peerAvatar;
  _avatar->setPixmap(roundAvatarPixmap(QString::fromStdString(conversation.title), image,
                                       QColor(0xFF64748B), QColor(Qt::white), 36));

  if (_group) {
    // A group shows its number of members where a direct chat shows whether the peer is online.
    _status->setText(QString::number(conversation.memberCount));
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(_colors.textMuted.name()));
  } else {
    _status->setText(tr8(_online ? t().general.online() : t().general.offline()));
    // The bright accent and the pale grey read only on the dark header.
    const QColor online = QColor::fromRgba(_colors.isDark ? kShellAccent : kShellAccentStrong);
    const QColor offline = _colors.isDark ? QColor::fromRgba(kShellOffline) : _colors.textMuted;
    _status->setStyleSheet(QStringLiteral("color: %1;").arg((_online ? online : offline).name()));
  }

  auto messages = std::make_shared<const std::vector<ChatMessage>>(
      state.messagesForConversation(conversation.id));
  PagingRow paging;
  // The first case that holds wins: a first load shows a busy row without text, an older page one
  // with text. The end-of-history note needs at least one message, so an empty conversation does
  // not claim to have no older ones.
  if (state.isLoadingRecentConversation(conversation.id)) {
    paging.busy = true;
  } else if (state.isLoadingOlderConversation(conversation.id)) {
    paging = {tr8(t().chatUi.loadingOlderMessages()).toStdString(), true};
  } else if (!state.hasMoreHistory(conversation.id) && !messages->empty()) {
    paging = {tr8(t().chatUi.noOlderMessages()).toStdString(), false};
  }
  MessageListContext context{.isGroup = _group};
  if (ownAvatar) context.ownAvatarBase64 = *ownAvatar;
  if (image) context.peerAvatarBase64 = *image;
  _list->setContext(std::move(context));
  // Shares one vector with the list. It is stored before showTransfers, which matches transfers
  // against _messages, and before the pointer is moved away.
  _messages = messages;
  _list->setMessages(std::move(messages));
  _list->setPagingRow(std::move(paging));
  showTransfers(_port.transfers());
  updateHeaderMode();
  // Has to follow setMessages, because it compares the model's new message count with the previous
  // one.
  applyBuildRules(state);
  if (onConversationShown) onConversationShown(conversation, target);
}

void ConversationPane::showTransfers(const ChatShellTransfers& transfers) {
  // Transfers may change before any conversation has been shown; there is nothing to match them
  // with then.
  if (!_messages) return;
  // Looks up the session first and then the file in it. A transfer with no entry at either level
  // counts as 0.0, that is, not started.
  const auto progress = [&transfers](const std::string& fileId, const std::string& sessionId) {
    const auto session = transfers.progress.find(sessionId);
    if (session == transfers.progress.end()) return 0.0;
    const auto file = session->second.find(fileId);
    return file == session->second.end() ? 0.0 : file->second;
  };
  // The snapshot borrows pointers and the progress function from transfers, so it is built and
  // used within this one call.
  const TransferSnapshot snapshot{.sendSessions = transfers.sendSessions.get(),
                                  .receiveSessions = &transfers.receiveSessions,
                                  .groupFiles = transfers.groupFiles.get(),
                                  .progress = progress,
                                  .nowMillis = currentEpochMillis()};
  _list->setTransfers(resolveTransfers(*_messages, snapshot));
}

void ConversationPane::showGroupTransferDetails(const std::string& aggregateId) {
  const ChatShellTransfers& transfers = _port.transfers();
  const GroupFileTransferAggregate* aggregate =
      transfers.groupFiles ? transfers.groupFiles->find(aggregateId) : nullptr;
  // The transfer may be gone by the time its row is clicked; then no dialog opens.
  if (!aggregate) return;
  std::unique_ptr<QDialog> details = buildGroupTransferDetails(
      *aggregate,
      _form == ConversationPaneForm::narrow ? GroupTransferDetailsForm::sheet
                                            : GroupTransferDetailsForm::dialog,
      this);
  // The dialog is destroyed on return, so an execDialog set from outside must finish with it
  // before it returns.
  if (execDialog)
    execDialog(*details);
  else
    details->exec();
}

// Works by comparing with the previous call. From 0 to 20 messages the list jumps to the end; from
// 20 to 21 it glides there. If an older page brings 21 to 41 while _keepingScrollOffset is set, or
// a search is active, it stays put.
void ConversationPane::applyBuildRules(const ChatState& state) {
  const int n = messageModel()->messageCount();
  const bool loadingRecent = state.isLoadingRecentConversation(_conversationId);
  const bool searching = isSearchActive();
  // Catches a finished first load even if the message count did not change, where the test below
  // would do nothing.
  if (_wasLoadingRecent && !loadingRecent && n > 0 && !searching) scheduleScrollToLatest(false, 3);
  if (n != _lastMessageCount) {
    const int before = _lastMessageCount;
    // Updated even when no scroll follows, so that the next arrival is measured against the real
    // count.
    _lastMessageCount = n;
    if (!searching && !_keepingScrollOffset) {
      if (before > 0)
        scheduleScrollToLatest(true, 1);
      else
        scheduleScrollToLatest(false, 3);
    }
  }
  _wasLoadingRecent = loadingRecent;
}

// Each pass lays the list out, goes to the end and may book another pass. With settleFrames 3 that
// happens on three frames in a row, which catches up if the maximum still grows. Later passes
// jump, so a call with animate asks for just one.
void ConversationPane::scheduleScrollToLatest(bool animate, int settleFrames) {
  QPointer<ConversationPane> self(this);
  afterNextFrame(this, [self, animate, settleFrames] {
    if (!self) return;
    // Lays out now, so that maximum() below already counts the new rows. The call goes through
    // QAbstractItemView, where the method is public.
    static_cast<QAbstractItemView*>(self->_list)->doItemsLayout();
    QScrollBar* bar = self->_list->verticalScrollBar();
    if (animate) {
      auto* animation = new QPropertyAnimation(bar, "value", self);
      animation->setDuration(kScrollAnimationMs);
      animation->setEasingCurve(QEasingCurve::OutCubic);
      animation->setStartValue(bar->value());
      animation->setEndValue(bar->maximum());
      animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
      bar->setValue(bar->maximum());
    }
    if (settleFrames > 1) self->scheduleScrollToLatest(false, settleFrames - 1);
  });
}

// Checks the position for the wide form: a bar value of up to 4 above the minimum counts as the
// top. No paging happens during a search or before a conversation is shown.
void ConversationPane::maybeLoadOlder() {
  if (isSearchActive() || _conversationId.empty()) return;
  QScrollBar* bar = _list->verticalScrollBar();
  if (bar->isSliderDown()) return;  // the drag has not ended yet
  if (bar->value() <= bar->minimum() + kTopSlackPx) loadOlderMessages();
}

void ConversationPane::loadOlderMessages() {
  // Set by the first showConversation; until then there is nothing to page.
  if (!_state) return;
  const ChatState& state = *_state;
  if (state.isLoadingOlderConversation(_conversationId) ||
      state.isLoadingRecentConversation(_conversationId) || !state.hasMoreHistory(_conversationId))
    return;
  if (_keepingScrollOffset) return;  // a page is on its way
  QScrollBar* bar = _list->verticalScrollBar();
  // Both values have to be taken before the request, since the new rows change the bar.
  const int oldOffset = bar->value();
  const int oldMax = bar->maximum();
  // Covers the time until the page is laid out. It blocks a second request even before the state
  // reports the load, and it keeps applyBuildRules from scrolling to the newest message.
  _keepingScrollOffset = true;
  QPointer<ConversationPane> self(this);
  const std::string id = _conversationId;
  _port.loadOlderMessages(id, [self, oldOffset, oldMax, id](std::optional<std::string>) {
    // The answer may arrive after the pane is gone. Its argument is not read: whatever it holds,
    // the flag is released.
    if (!self) return;
    if (self->_conversationId != id) {
      self->_keepingScrollOffset = false;
      return;
    }
    // Waits a frame so that the new rows are in the list before its height is measured.
    afterNextFrame(self, [self, oldOffset, oldMax] {
      if (!self) return;
      static_cast<QAbstractItemView*>(self->_list)->doItemsLayout();
      QScrollBar* bar = self->_list->verticalScrollBar();
      // Rows added above push the content down by the growth of the maximum. With offset 4 and
      // maximum 1000 before and 1600 after, the bar goes to 604 and the same messages stay in
      // view. If nothing was added, the offset stays 4.
      bar->setValue(oldOffset + (bar->maximum() - oldMax));
      self->_keepingScrollOffset = false;
    });
  });
}

// True only once the state holds a query. A search field that is open but still empty is
// _searchOpen, not an active search.
bool ConversationPane::isSearchActive() const {
  return _state && !_state->searchQueryForConversation(_conversationId).empty();
}

void ConversationPane::toggleSearch() {
  // Opens only if neither the field nor a query is there. In all other cases the same button
  // closes the search.
  if (!_searchOpen && !isSearchActive()) {
    _searchOpen = true;
    updateHeaderMode();
    QPointer<QLineEdit> field(_search);
    // The field has just been made visible, so the focus is given on the next frame.
    afterNextFrame(this, [field] {
      if (field) field->setFocus();
    });
    return;
  }
  clearSearch();
}

void ConversationPane::clearSearch() {
  // Stopped first, so a query still waiting cannot bring the search back after it was cleared.
  _searchDebounce->stop();
  _search->clear();
  if (!_conversationId.empty()) _port.clearSearch(_conversationId);
  _searchOpen = false;
  // The header also looks at the query in _state, so the title comes back only when that copy
  // holds none.
  updateHeaderMode();
}

// Every edit restarts the 250 ms wait, so "ab" typed quickly causes one search, for "ab". Blank
// text skips the wait and clears the results at once, while the field stays open.
void ConversationPane::onSearchChanged(const QString& text) {
  _searchDebounce->stop();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    if (!_conversationId.empty()) _port.clearSearch(_conversationId);
    return;
  }
  _searchText = trimmed.toStdString();
  _searchDebounce->start();
}

void ConversationPane::updateHeaderMode() {
  // Either one is enough, so results that are still filtered keep the field and its close icon in
  // sight.
  const bool searchMode = _searchOpen || isSearchActive();
  _search->setVisible(searchMode);
  _title->setVisible(!searchMode);
  _status->setVisible(!searchMode);
  _avatar->setVisible(!searchMode && !_group);
  _searchButton->setIcon(
      shellIcon(searchMode ? ShellIcon::close : ShellIcon::search, _colors.iconMuted, 20));
}

void ConversationPane::toggleEmojiPanel() {
  _emojiPanelOpen = !_emojiPanelOpen;
  _emojiHost->setVisible(_emojiPanelOpen);
  // Draws the emoji icon in the accent colour while the panel is open and in grey otherwise.
  setColors(_colors);
}

void ConversationPane::insertEmoji(const QString& emoji) {
  // textCursor() returns a copy, so it has to be set back for the caret to end up after the emoji.
  QTextCursor cursor = _field->textCursor();
  cursor.insertText(emoji);  // replaces a selection, else goes in at the caret
  _field->setTextCursor(cursor);
  // One pick closes the panel, and the focus goes back to the field so typing can go on.
  _emojiPanelOpen = false;
  _emojiHost->hide();
  setColors(_colors);
  QPointer<MessageField> field(_field);
  afterNextFrame(this, [field] {
    if (field) field->setFocus();
  });
}

// Does not look at the scroll position; the callers have found the list at its top.
// loadOlderMessages turns down a repeated pull while a page is loading.
void ConversationPane::pullToRefresh() {
  if (isSearchActive()) return;
  loadOlderMessages();
}

bool ConversationPane::eventFilter(QObject* watched, QEvent* event) {
  // Narrow: a tap into the message field keeps the panel open; wide: any tap closes it.
  const bool closesPanel =
      watched == _list->viewport() || (watched == _field && _form == ConversationPaneForm::wide);
  if (event->type() == QEvent::MouseButtonPress && _emojiPanelOpen && closesPanel) {
    _emojiPanelOpen = false;
    _emojiHost->hide();
    setColors(_colors);
  }
  if (_form == ConversationPaneForm::narrow && watched == _list->viewport()) {
    QScrollBar* bar = _list->verticalScrollBar();
    if (event->type() == QEvent::MouseButtonPress) {
      const auto* press = static_cast<QMouseEvent*>(event);
      // A pull can start only if the list is at its very top when pressed; -1 means that none is
      // under way.
      _pullStartY = bar->value() <= bar->minimum() ? int(press->position().y()) : -1;
    } else if (event->type() == QEvent::MouseMove && _pullStartY >= 0) {
      const auto* move = static_cast<QMouseEvent*>(event);
      // A press at y 100 asks for older messages once the pointer reaches y 140. Going back to -1
      // at once limits each drag to one request.
      if (move->position().y() - _pullStartY >= kPullDistancePx) {
        _pullStartY = -1;
        pullToRefresh();
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      _pullStartY = -1;
    }
  }
  // Events are watched, not consumed, so a tap that closes the panel still reaches the list.
  return QWidget::eventFilter(watched, event);
}

}  // namespace zt::app
