/*
 * Shows the conversation with one fixed id, read afresh from the port's snapshot. On each snapshot
 * change rebuild looks the id up and turns a stack to the conversation pane or to the not-found
 * page. The pane's send and attach callbacks go to the send operations, which hold current() as a
 * callback and so can get the latest conversation and target instead of a stored copy. Call and
 * group services are added later through the attach methods, which end in a rebuild. Closing first
 * asks the port to clear the selection, and onClosed follows from its answer.
 */
#include "app/pages/mobile/mobile_conversation_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/pages/chat/call/conversation_call_controls.h"
#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/chat/group/group_screens.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/shell_icons.h"

namespace zt::app {

namespace {

constexpr int kBarHeight = 60;

}  // namespace

MobileConversationPage::MobileConversationPage(ChatShellPort& port, std::string conversationId,
                                               QWidget* parent)
    : QWidget(parent),
      chooseAttachment(_send.chooseAttachment),
      _port(port),
      _id(std::move(conversationId)),
      _send(port, this, AttachmentAsk::sheet, [this] { return current(); }) {
  setObjectName(QStringLiteral("mobileConversationPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _stack = new QStackedWidget(this);
  // Added first, so the stack starts on the not-found page until rebuild finds the conversation.
  _stack->addWidget(buildNotFound());
  _pane = new ConversationPane(_port, _stack, ConversationPaneForm::narrow);
  _pane->onSend = [this] { _send.sendText(_pane->messageField()); };
  _pane->onAttach = [this] { _send.sendFiles(); };
  _pane->onBack = [this] { closePage(); };
  _stack->addWidget(_pane);
  column->addWidget(_stack);

  connect(&_port, &ChatShellPort::snapshotChanged, this, &MobileConversationPage::rebuild);
  // Transfers bypass rebuild and go straight to the pane, and are passed over while the not-found
  // page is up.
  connect(&_port, &ChatShellPort::transfersChanged, this, [this] {
    if (showsConversation()) _pane->showTransfers(_port.transfers());
  });
  // The pane and the not-found page must exist by now, because applyColors and rebuild use them
  // without a null check.
  _colors = MobileShellColors::of(ShellColors::forPalette(palette()).isDark);
  applyColors();
  rebuild();
  // Once the page is in place: its conversation becomes the selected one.
  QPointer<MobileConversationPage> self(this);
  // The answer is ignored, since what the page shows comes from rebuild and not from the result of
  // the selection.
  QTimer::singleShot(0, this, [self] {
    if (self) self->_port.selectConversation(self->_id, [](auto) {});
  });
}

// Its back button takes the same closePage path as the pane's, so the selection is cleared here
// too.
QWidget* MobileConversationPage::buildNotFound() {
  _notFound = new QWidget(this);
  _notFound->setObjectName(QStringLiteral("conversationNotFoundPage"));
  auto* column = new QVBoxLayout(_notFound);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _notFoundBar = new QWidget(_notFound);
  _notFoundBar->setFixedHeight(kBarHeight);
  auto* row = new QHBoxLayout(_notFoundBar);
  row->setContentsMargins(4, 0, 12, 0);
  QToolButton* back = backButton(_notFoundBar);
  connect(back, &QToolButton::clicked, this, &MobileConversationPage::closePage);
  row->addWidget(back);
  _notFoundTitle = new QLabel(tr8(t().chatUi.chatTitle()), _notFoundBar);
  QFont f = _notFoundTitle->font();
  f.setPixelSize(18);
  f.setWeight(QFont::DemiBold);
  _notFoundTitle->setFont(f);
  row->addWidget(_notFoundTitle, 1);
  column->addWidget(_notFoundBar);
  _notFoundText = new QLabel(tr8(t().chatUi.conversationNotFound()), _notFound);
  _notFoundText->setAlignment(Qt::AlignCenter);
  column->addWidget(_notFoundText, 1);
  return _notFound;
}

// An id that is no longer in the chat state leaves the context as it was constructed, without
// conversation or target. The attachGroups click handler relies on that to do nothing.
ConversationSendContext MobileConversationPage::current() const {
  ConversationSendContext now;
  const ChatShellSnapshot& s = _port.snapshot();
  if (auto it = s.chat->conversations.find(_id); it != s.chat->conversations.end()) {
    now.conversation = it->second;
    now.target = findTarget(it->second, s.lanDevices);
  }
  return now;
}

void MobileConversationPage::attachCalls(CallShellPort& calls) {
  _calls = new ConversationCallControls(*_pane, _port, calls);
  // Shows the conversation again with the controls in place, without waiting for the next
  // snapshot.
  rebuild();
}

// The port is kept by pointer in the send callbacks and used again in rebuild, so it must outlive
// this page.
void MobileConversationPage::attachGroups(GroupShellPort& groups) {
  _groups = new GroupScreens(groups, this, GroupDetailsForm::sheet);
  _groups->afterLeaving = [this] { closePage(); };
  GroupShellPort* port = &groups;
  _send.sendGroupText = [port](std::string id, std::string text,
                               ConversationSendOperations::GroupDone done) {
    port->sendGroupText(std::move(id), std::move(text), std::move(done));
  };
  _send.sendGroupFiles = [port](std::vector<CrossFile> files, std::string id,
                                ConversationSendOperations::GroupDone done) {
    port->sendGroupFiles(std::move(files), std::move(id), std::move(done));
  };
  // The button is added for direct conversations as well; rebuild decides whether it is visible.
  _groupDetails = _pane->addHeaderButton(ShellIcon::more, tr8(t().general.edit()),
                                         QStringLiteral("groupDetailsButton"));
  connect(_groupDetails, &QToolButton::clicked, this, [this] {
    // The group id is looked up at the click rather than captured, so it fits the state of that
    // moment.
    const ConversationSendContext now = current();
    if (now.conversation && now.conversation->groupId)
      _groups->showGroupDetails(*now.conversation->groupId);
  });
  // Read-only state and the details button depend on the group snapshot, which has a change signal
  // of its own.
  connect(port, &GroupShellPort::snapshotChanged, this, &MobileConversationPage::rebuild);
  rebuild();
}

bool MobileConversationPage::showsConversation() const {
  return _stack->currentWidget() == _pane;
}

// Safe to repeat at any snapshot change, as it holds no state between runs. When the id is missing
// it returns early and the pane keeps its last content out of sight.
void MobileConversationPage::rebuild() {
  const ChatShellSnapshot& s = _port.snapshot();
  const ChatState& chat = *s.chat;
  const auto it = chat.conversations.find(_id);
  if (it == chat.conversations.end()) {
    _stack->setCurrentWidget(_notFound);
    return;
  }
  const ChatConversation& conversation = it->second;
  // Stays empty when the snapshot has no avatar under this peer's fingerprint.
  std::optional<std::string> cached;
  if (auto a = s.peerAvatars.find(conversation.peerFingerprint); a != s.peerAvatars.end())
    cached = a->second;
  _pane->showConversation(conversation, findTarget(conversation, s.lanDevices), chat, cached,
                          s.avatarBase64);
  // Without the group services the pane's read-only state is left untouched.
  if (_groups) _pane->setReadOnly(readOnlyReason(conversation, _groups->port().snapshot().groups));
  if (_groupDetails) {
    // Only a group held here has details to show.
    const bool held = conversation.type == ChatConversationType::group && conversation.groupId &&
                      _groups->port().snapshot().groups.find(*conversation.groupId) != nullptr;
    _groupDetails->setVisible(held);
  }
  // Turned last, so the pane is filled before it comes into view.
  _stack->setCurrentWidget(_pane);
}

// The flag is not reset, so a second tap, or popToRoot during the wait, does not clear the
// selection twice. The page stays in place until the port answers.
void MobileConversationPage::closePage() {
  if (_closing) return;
  _closing = true;
  QPointer<MobileConversationPage> self(this);
  // onClosed runs whatever the answer carries, so a failed clear does not leave the user stuck on
  // the page. The page may be gone by then, hence the guarded pointer.
  _port.clearSelectedConversation(_id, [self](std::optional<std::string>) {
    if (self && self->onClosed) self->onClosed();
  });
}

void MobileConversationPage::applyColors() {
  fillBackground(_notFound, _colors.appBackground);
  fillBackground(_notFoundBar, _colors.header);
  _notFoundText->setStyleSheet(QStringLiteral("color: %1;").arg(_colors.textMuted.name()));
  _pane->setColors(_colors.asShellColors());
}

void MobileConversationPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // followPalette is false for other events and for a palette of the same brightness, so the
  // restyling is skipped then.
  if (_colors.followPalette(event, palette())) applyColors();
}

}  // namespace zt::app
