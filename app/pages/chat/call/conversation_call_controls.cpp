/*
 * Keeps one conversation pane's call button, call panels and floating shared-screen cards in step
 * with the call snapshot. A newly shown conversation and a changed snapshot both lead to
 * refresh(), which creates, updates or drops the panels, then has refreshPreviews() do the same
 * for the cards and placePreviews() lay them out. Starting a call runs the other way, from the
 * button through checks to the port, whose answers come back in callbacks that first test whether
 * these controls still exist. The pane's wide or narrow form decides which widgets are built and
 * where the cards go.
 */
#include "app/pages/chat/call/conversation_call_controls.h"

#include <QEvent>
#include <QLayout>
#include <QToolButton>
#include <algorithm>

#include "app/pages/chat/call/call_shell_port.h"
#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/pages/zentrove_app.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/call/call_status_panel.h"
#include "app/widget/call/call_ui_support.h"
#include "app/widget/call/group_call_preflight_dialog.h"
#include "app/widget/call/group_call_status_panel.h"
#include "app/widget/call/screen_share_views.h"
#include "app/widget/chat/message_list_view.h"

namespace zt::app {

namespace {

// Where the shared screens float, over the messages and clear of the call panels above them.
// The desktop call peer's card keeps to the top right of the shell; the room's card is centred
// over the conversation; each moves by a drag within its bounds. The narrow cards span the page
// 10 px from its sides, at least 110 px from its top.
constexpr int kFloatingPreviewWidth = 360;
constexpr int kFloatingPreviewRight = 16;
constexpr int kDesktopPreviewGap = 12;
// Bounds of the drag offset from the card's resting place, not of its position: up to 680 px left,
// 220 right, 80 up and 420 down.
constexpr QRectF kFloatingPreviewDrag(QPointF(-680, -80), QPointF(220, 420));
constexpr int kGroupPreviewWidth = 360;
constexpr int kGroupPreviewHeight = 220;
constexpr QRectF kGroupPreviewDrag(QPointF(-220, -80), QPointF(220, 80));
constexpr int kMobilePreviewSide = 10;
constexpr int kMobilePreviewTop = 110;
constexpr int kMobileGroupPreviewHeight = 220;

QPointF clampedTo(QPointF offset, const QRectF& bounds) {
  return {std::clamp(offset.x(), bounds.left(), bounds.right()),
          std::clamp(offset.y(), bounds.top(), bounds.bottom())};
}

// Whatever the offset, the card stays inside its host.
QRect keptInside(QRect card, const QRect& host) {
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. In
  // a 1000 px host a 360 px card may start at 0 to 640; in a 300 px host it starts at 0 and runs
  // over the right edge.
  card.moveLeft(std::clamp(card.left(), 0, std::max(0, host.width() - card.width())));
  card.moveTop(std::clamp(card.top(), 0, std::max(0, host.height() - card.height())));
  return card;
}

// Builds the inputs for one viewer: the group flag is answered for that viewer's own room, so two
// viewers can get different answers from the same snapshot. A viewer without a room gets false.
ScreenShareViewerInputs viewerInputs(const CallShellSnapshot& s,
                                     const ScreenShareViewerPage& viewer) {
  GroupCallRoomMap rooms;
  for (const GroupCallRoomState& room : s.rooms) rooms = rooms.with(room);
  return {
      .call = CallState{.activeSession = s.session},
      .callHasRemoteScreen = s.callHasRemoteScreen,
      .group = GroupCallState{.roomsById = std::move(rooms)},
      .groupHasRemoteScreen = viewer.roomId() && s.remoteScreenRooms.contains(*viewer.roomId())};
}

// The share owner's name in the room: its alias, else its fingerprint.
std::string ownerAliasOf(const GroupCallRoomState& room) {
  const std::string owner = room.screenShareOwnerFingerprint.value_or("");
  const GroupCallParticipantState* p = room.participantOf(owner);
  return p && !p->alias.empty() ? p->alias : owner;
}

// The call shown by a direct conversation's view: the one with its peer.
bool isCallOf(const CallSessionState& session, const ChatConversation& conversation) {
  // A group conversation never matches, even when the call's peer is one of its members.
  if (conversation.type != ChatConversationType::direct) return false;
  // Two known fingerprints decide alone: another device may have taken the peer's address.
  if (!conversation.peerFingerprint.empty() && !session.peerFingerprint.empty())
    return conversation.peerFingerprint == session.peerFingerprint;
  // Reached only when a fingerprint is missing on either side. An absent or empty address matches
  // nothing, so two unknown peers do not pass for the same one.
  return conversation.peerIp && !conversation.peerIp->empty() &&
         session.peerIp == conversation.peerIp;
}

// The first live room of the group wins. The pointer leads into the snapshot's own list, so use it
// at once and do not keep it past a snapshot change.
const GroupCallRoomState* liveRoomOf(const CallShellSnapshot& snapshot,
                                     const std::string& groupId) {
  for (const GroupCallRoomState& room : snapshot.rooms)
    if (room.groupId == groupId && room.isLive()) return &room;
  return nullptr;
}

// The widget is deleted only once control is back in the event loop, as it may be the very one
// whose signal is being handled. The pointer is cleared at once, so the caller can already build a
// successor and nobody updates the outgoing widget.
template <typename T>
void drop(QPointer<T>& widget) {
  if (widget) widget->deleteLater();
  widget = nullptr;
}

}  // namespace

// Nothing is refreshed here: panels and cards first appear with the first conversation shown or
// the first snapshot change. The overlay host has to be the pane or one of its ancestors, since
// positions are mapped from the pane's widgets up to it.
ConversationCallControls::ConversationCallControls(ConversationPane& pane, ChatShellPort& chat,
                                                   CallShellPort& calls, QWidget* overlayHost)
    : QObject(&pane),
      _pane(pane),
      _chat(chat),
      _calls(calls),
      _overlayHost(overlayHost ? overlayHost : &pane) {
  _overlayHost->installEventFilter(this);
  // The messages move down while a call panel shows above them; the room's card goes with
  // the pane when the shell shows no conversation.
  pane.messageList()->installEventFilter(this);
  // When the pane is its own overlay host this repeats the earlier installation; Qt then moves the
  // filter instead of adding a second one.
  pane.installEventFilter(this);
  // The default blocks in a nested event loop until the dialog closes.
  execDialog = [](QDialog& dialog) { return dialog.exec(); };
  _button = pane.addHeaderButton(ShellIcon::call, qs(callUiInChinese() ? "通话" : "Call"),
                                 QStringLiteral("callButton"));
  connect(_button, &QToolButton::clicked, this, [this] { startFromHeader(); });
  pane.onConversationShown = [this](const ChatConversation& conversation,
                                    const std::optional<common::Device>& target) {
    show(conversation, target);
  };
  connect(&calls, &CallShellPort::snapshotChanged, this, [this] { refresh(); });
}

ConversationCallControls::~ConversationCallControls() {
  // The cards float on a host that may outlive the pane.
  delete _preview.data();
  // Deleted at once, not later, because the cards' callbacks hold this object. If the host went
  // first and took a card along, the pointer is null and the delete does nothing.
  delete _groupPreview.data();
}

// Only watches: the events still reach their widgets. Each one listed changes where a card belongs
// or whether the room's card may show, without any snapshot change.
bool ConversationCallControls::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((watched == _overlayHost && type == QEvent::Resize) ||
      (watched == _pane.messageList() && type == QEvent::Move) ||
      (watched == &_pane && (type == QEvent::Show || type == QEvent::Hide)))
    placePreviews();
  return QObject::eventFilter(watched, event);
}

bool ConversationCallControls::desktop() const {
  return _pane.form() == ConversationPaneForm::wide;
}

// The target is only stored for a later click on the button; an empty one makes startCall() report
// the device as offline.
void ConversationCallControls::show(const ChatConversation& conversation,
                                    const std::optional<common::Device>& target) {
  _conversation = conversation;
  _target = target;
  refresh();
}

void ConversationCallControls::startFromHeader() {
  if (!_conversation) return;
  if (_conversation->type == ChatConversationType::group) {
    // The wide pane keeps the button for a group it does not hold, and then does nothing.
    const std::string groupId = _conversation->groupId.value_or("");
    if (_calls.snapshot().groups.contains(groupId)) startOrOpenGroupCall(groupId);
    return;
  }
  startCall(_target);
}

// A missing device or address ends the attempt with a message. The lack of the http method,
// checked in the wide form only, gives a hint and the call still goes ahead.
void ConversationCallControls::startCall(std::optional<common::Device> device) {
  if (!device) return _chat.showSnack(std::string(t().chatUi.targetDeviceOffline()));
  if (!device->ip || device->ip->empty())
    return _chat.showSnack(std::string(t().chatUi.noReachableLanIp()));
  std::optional<std::string> reselect;
  if (desktop()) {
    if (!device->transmissionMethods().contains(common::TransmissionMethod::http))
      _chat.showSnack(std::string(t().chatUi.webrtcOnlyHint()));
    const ChatState& chat = *_chat.snapshot().chat;
    // Notes the selected conversation if it is with this device, by known fingerprint or by
    // address, so that it can be selected again once the call has started. After an error the
    // selection is left alone.
    if (const ChatConversation* selected = chat.selectedConversation();
        selected && selected->type == ChatConversationType::direct &&
        ((!selected->peerFingerprint.empty() && selected->peerFingerprint == device->fingerprint) ||
         (selected->peerIp && selected->peerIp == device->ip)))
      reselect = selected->id;
  }
  QPointer<ConversationCallControls> self(this);
  _calls.startOutgoingCall(*device, [self, reselect](std::optional<std::string> error) {
    if (!self) return;
    if (error) return self->_chat.showSnack(*error);
    if (reselect) self->_chat.selectConversation(*reselect, {});
  });
}

// Works in three steps, each begun from the answer to the one before: count the members, ask the
// user, start the room. A failed count or a declined question ends it there.
void ConversationCallControls::startOrOpenGroupCall(const std::string& groupId) {
  // A live room is shown by the group call panel; there is nothing to start.
  if (liveRoomOf(_calls.snapshot(), groupId)) return;
  QPointer<ConversationCallControls> self(this);
  _calls.groupCallPreflight(groupId, [self, groupId](std::optional<GroupCallPreflightCounts> counts,
                                                     std::optional<std::string> error) {
    if (!self) return;
    // Missing counts are what marks a failure; an error text that comes along with counts is not
    // shown.
    if (!counts) return self->_chat.showSnack(error.value_or(""));
    GroupCallPreflightDialog dialog(
        *counts, &self->_pane,
        self->desktop() ? GroupCallPreflightForm::desktop : GroupCallPreflightForm::mobile);
    const int answer = self->execDialog(dialog);
    // Other events run while the dialog is open, hence the second look at self.
    if (!self || answer != QDialog::Accepted) return;
    self->_calls.startGroupCallRoom(groupId, [self](std::optional<std::string> failed) {
      if (self && failed) self->_chat.showSnack(*failed);
    });
  });
}

// Can run any number of times: a panel that still fits is updated in place, so repeated snapshots
// do not rebuild it.
void ConversationCallControls::refresh() {
  const CallShellSnapshot& snapshot = _calls.snapshot();
  QLayout* host = _pane.bannerHost()->layout();
  const bool group = _conversation && _conversation->type == ChatConversationType::group;
  const std::string groupId = group ? _conversation->groupId.value_or("") : std::string();

  // The narrow page disables the button for a group it does not hold.
  _button->setEnabled(desktop() || !group || snapshot.groups.contains(groupId));

  const CallSessionState* session = nullptr;
  if (_conversation && snapshot.session && isCallOf(*snapshot.session, *_conversation))
    session = &*snapshot.session;
  // An existing panel takes over whatever session matches now, even a new one; the group panel
  // below is rebuilt when its room changes.
  if (session && _callPanel) {
    _callPanel->setSession(*session);
  } else if (session) {
    _callPanel = desktop() ? new CallStatusPanel(_calls, *session, _pane.bannerHost())
                           : new MobileCallStatusPanel(_calls, *session, _pane.bannerHost());
    _callPanel->setObjectName(QStringLiteral("callStatusPanel"));
    host->addWidget(_callPanel);
  } else {
    drop(_callPanel);
  }

  const GroupCallRoomState* room = group ? liveRoomOf(snapshot, groupId) : nullptr;
  if (room) {
    GroupCallPanelView view = groupCallPanelViewOf(*room, snapshot.selfFingerprint);
    if (auto name = snapshot.groups.find(groupId); name != snapshot.groups.end())
      view.groupName = name->second;
    // The ids are compared before the view is moved from. If room A of a group gives way to room
    // B, A's panel is dropped and a new one built for B.
    if (_groupPanel && _groupPanel->room().roomId == view.roomId) {
      _groupPanel->setRoom(std::move(view));
    } else {
      drop(_groupPanel);
      _groupPanel = desktop()
                        ? new GroupCallStatusPanel(_calls, std::move(view), _pane.bannerHost())
                        : new MobileConversationGroupCallStatusPanel(_calls, std::move(view),
                                                                     _pane.bannerHost());
      _groupPanel->setObjectName(QStringLiteral("groupCallStatusPanel"));
      host->addWidget(_groupPanel);
    }
  } else {
    drop(_groupPanel);
  }
  // Dropped panels already read as null here, so the banner area hides at once although their
  // deletion is still pending.
  _pane.bannerHost()->setVisible(_callPanel || _groupPanel);
  refreshPreviews();
}

void ConversationCallControls::refreshPreviews() {
  const CallShellSnapshot& snapshot = _calls.snapshot();
  // Each full-screen view outlives its preview only until it has seen its share end.
  for (ScreenShareViewerPage* viewer : {_viewer.data(), _groupViewer.data()})
    if (viewer) viewer->update(viewerInputs(snapshot, *viewer));

  // The call peer's screen, in whichever conversation shows.
  const std::optional<CallSessionState>& session = snapshot.session;
  // Either sign is enough while connected: if the peer's sharing flag is already off but the media
  // still holds the screen, the card stays.
  const bool remoteShare = session && session->status == CallStatus::connected &&
                           (session->remoteScreenSharing || snapshot.callHasRemoteScreen);
  // Without a session remoteShare is false, so the test stops before the session is read.
  if (_preview && (!remoteShare || _previewSession != session->sessionId)) drop(_preview);
  if (remoteShare && !_preview) {
    // A null sink means there is nothing to draw yet; no card is made and the next refresh asks
    // again.
    if (platform::qt::VideoFrameSink* sink = _calls.remoteScreen(session->sessionId)) {
      _previewSession = session->sessionId;
      ScreenSharePreviewDrag drag;
      // In the narrow form the callback stays empty, and placePreviews() applies no offset there
      // either.
      if (desktop())
        drag = [this](QPointF delta) {
          // Clamping the stored sum keeps overshoot from piling up: at x = 200 a move of 50 gives
          // 220, and a following move of -10 gives 210 straight away. The offset is not reset when
          // a card is dropped, so the next one opens where the last was left.
          _previewOffset = clampedTo(_previewOffset + delta, kFloatingPreviewDrag);
          placePreviews();
        };
      _preview = new ScreenSharePreview(
          desktop() ? ScreenSharePreviewKind::floatingDirect : ScreenSharePreviewKind::mobileDirect,
          sink, session->peerAlias, session->sessionId, std::move(drag), _overlayHost);
      _preview->setObjectName(QStringLiteral("remoteScreenPreview"));
      _preview->presentViewer = [this](ScreenShareViewerPage* viewer) { presentViewer(viewer); };
      connect(_preview, &ScreenSharePreview::viewerOpened, this,
              [this](ScreenShareViewerPage* viewer) { _viewer = viewer; });
      _preview->show();
    }
  }

  // The share owner's screen of the room of the group shown.
  const GroupCallRoomState* room = nullptr;
  // Goes by the rooms whose screen arrives here, not by isLive() as the panel does.
  if (_conversation && _conversation->type == ChatConversationType::group)
    for (const GroupCallRoomState& r : snapshot.rooms)
      if (r.groupId == _conversation->groupId && snapshot.remoteScreenRooms.contains(r.roomId)) {
        room = &r;
        break;
      }
  if (_groupPreview && (!room || _groupPreviewRoom != room->roomId)) drop(_groupPreview);
  if (room && !_groupPreview) {
    if (platform::qt::VideoFrameSink* sink = _calls.groupRemoteScreen(room->roomId)) {
      _groupPreviewRoom = room->roomId;
      _groupPreview = new ScreenSharePreview(
          desktop() ? ScreenSharePreviewKind::groupRemote : ScreenSharePreviewKind::mobileGroup,
          sink, ownerAliasOf(*room), room->roomId,
          [this](QPointF delta) {
            if (desktop()) {
              _groupPreviewOffset = clampedTo(_groupPreviewOffset + delta, kGroupPreviewDrag);
            } else {
              // The narrow card goes anywhere on its page, but not off it.
              const QRect base = groupPreviewPlace();
              // Stores the offset the card really reached. On a 400 px page the card is 380 px
              // wide and rests at 10; a move of 30 to the right would put it at 40, is held at 20,
              // and leaves an offset of 10.
              const QRect kept = keptInside(
                  base.translated((_groupPreviewOffset + delta).toPoint()), _overlayHost->rect());
              _groupPreviewOffset = QPointF(kept.topLeft() - base.topLeft());
            }
            placePreviews();
          },
          _overlayHost);
      _groupPreview->setObjectName(QStringLiteral("groupRemoteScreenPreview"));
      _groupPreview->presentViewer = [this](ScreenShareViewerPage* viewer) {
        presentViewer(viewer);
      };
      connect(_groupPreview, &ScreenSharePreview::viewerOpened, this,
              [this](ScreenShareViewerPage* viewer) { _groupViewer = viewer; });
      _groupPreview->show();
    }
  }
  // Runs even when no card changed, as a panel added or removed above moves the messages the cards
  // are aligned to. It also overrules show() for the room's card when the pane is hidden.
  placePreviews();
}

// Looks for the program's window by walking up from the pane through its parents.
void ConversationCallControls::presentViewer(ScreenShareViewerPage* viewer) {
  ZentroveApp* root = nullptr;
  for (QWidget* w = &_pane; w && !root; w = w->parentWidget()) root = qobject_cast<ZentroveApp*>(w);
  if (!root) {
    // Outside the program's window (tests): a window of its own.
    viewer->resize(_pane.window()->size().expandedTo(QSize(640, 400)));
    viewer->show();
    return;
  }
  // A page over either shell; leaving it takes it off the navigator.
  QPointer<ZentroveApp> home(root);
  connect(viewer, &ScreenShareViewerPage::popped, root, [home, viewer] {
    if (home) home->removePage(viewer);
  });
  root->pushPage(viewer);
}

void ConversationCallControls::placePreviews() {
  const QRect host = _overlayHost->rect();
  if (_preview) {
    QRect card;
    if (desktop()) {
      // In a 1200 px host the card rests at 1200 - 16 - 360 = 824. Dragged 220 to the right it
      // would start at 1044, and keptInside() brings it back to 840.
      card = QRect(host.width() - kFloatingPreviewRight - kFloatingPreviewWidth, previewTop(),
                   kFloatingPreviewWidth, _preview->height());
      card.translate(_previewOffset.toPoint());
    } else {
      card = QRect(kMobilePreviewSide, previewTop(), host.width() - 2 * kMobilePreviewSide,
                   _preview->height());
    }
    _preview->setGeometry(keptInside(card, host));
    _preview->raise();
  }
  if (_groupPreview) {
    // On a host of its own the card would stay up when the pane hides, so it follows the pane.
    // When the pane is the host, the card is its child and hides with it. The call peer's card has
    // no such rule, as it shows over any conversation.
    _groupPreview->setVisible(_pane.isVisibleTo(_overlayHost) || _overlayHost == &_pane);
    _groupPreview->setGeometry(
        keptInside(groupPreviewPlace().translated(_groupPreviewOffset.toPoint()), host));
    _groupPreview->raise();
  }
}

// The resting place without the drag offset. Both the drag callback and placePreviews() start from
// it, so an offset means the same to each.
QRect ConversationCallControls::groupPreviewPlace() const {
  if (!desktop())
    return QRect(kMobilePreviewSide, previewTop(), _overlayHost->width() - 2 * kMobilePreviewSide,
                 kMobileGroupPreviewHeight);
  // Centred over the conversation, wherever the pane sits in the shell.
  const QRect pane(_pane.mapTo(_overlayHost, QPoint(0, 0)), _pane.size());
  // A pane starting at 300 and 900 px wide puts the card at 300 + (900 - 360) / 2 = 570.
  return QRect(pane.left() + (pane.width() - kGroupPreviewWidth) / 2, previewTop(),
               kGroupPreviewWidth, kGroupPreviewHeight);
}

// Follows the top of the messages, so the cards move down when a call panel opens above. With the
// messages at 130 the wide form gives 142 and the narrow one 140; with them at 60 the narrow form
// gives its minimum of 110 instead of 70.
int ConversationCallControls::previewTop() const {
  const int messagesTop = _pane.messageList()->mapTo(_overlayHost, QPoint(0, 0)).y();
  if (desktop()) return messagesTop + kDesktopPreviewGap;
  return std::max(kMobilePreviewTop, messagesTop + kMobilePreviewSide);
}

}  // namespace zt::app
