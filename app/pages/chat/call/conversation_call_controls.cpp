#include "app/pages/chat/call/conversation_call_controls.h"

#include <QLayout>
#include <QToolButton>

#include "app/pages/chat/call/call_shell_port.h"
#include "app/pages/chat/chat_shell_port.h"
#include "app/pages/chat/conversation_pane.h"
#include "app/pages/chat/shell_widgets.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/call/call_status_panel.h"
#include "app/widget/call/call_ui_support.h"
#include "app/widget/call/group_call_preflight_dialog.h"
#include "app/widget/call/group_call_status_panel.h"
#include "app/widget/call/screen_share_views.h"

namespace zt::app {

namespace {

// The call shown by a direct conversation's view: the one with its peer.
bool isCallOf(const CallSessionState& session, const ChatConversation& conversation) {
  if (conversation.type != ChatConversationType::direct) return false;
  // Two known fingerprints decide alone: another device may have taken the peer's address.
  if (!conversation.peerFingerprint.empty() && !session.peerFingerprint.empty())
    return conversation.peerFingerprint == session.peerFingerprint;
  return conversation.peerIp && !conversation.peerIp->empty() &&
         session.peerIp == conversation.peerIp;
}

const GroupCallRoomState* liveRoomOf(const CallShellSnapshot& snapshot,
                                     const std::string& groupId) {
  for (const GroupCallRoomState& room : snapshot.rooms)
    if (room.groupId == groupId && room.isLive()) return &room;
  return nullptr;
}

template <typename T>
void drop(QPointer<T>& widget) {
  if (widget) widget->deleteLater();
  widget = nullptr;
}

}  // namespace

ConversationCallControls::ConversationCallControls(ConversationPane& pane, ChatShellPort& chat,
                                                   CallShellPort& calls)
    : QObject(&pane), _pane(pane), _chat(chat), _calls(calls) {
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

bool ConversationCallControls::desktop() const {
  return _pane.form() == ConversationPaneForm::wide;
}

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

void ConversationCallControls::startCall(std::optional<common::Device> device) {
  if (!device) return _chat.showSnack(std::string(t().chatUi.targetDeviceOffline()));
  if (!device->ip || device->ip->empty())
    return _chat.showSnack(std::string(t().chatUi.noReachableLanIp()));
  std::optional<std::string> reselect;
  if (desktop()) {
    if (!device->transmissionMethods().contains(common::TransmissionMethod::http))
      _chat.showSnack(std::string(t().chatUi.webrtcOnlyHint()));
    const ChatState& chat = *_chat.snapshot().chat;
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

void ConversationCallControls::startOrOpenGroupCall(const std::string& groupId) {
  // A live room is shown by the group call panel; there is nothing to start.
  if (liveRoomOf(_calls.snapshot(), groupId)) return;
  QPointer<ConversationCallControls> self(this);
  _calls.groupCallPreflight(groupId, [self, groupId](std::optional<GroupCallPreflightCounts> counts,
                                                     std::optional<std::string> error) {
    if (!self) return;
    if (!counts) return self->_chat.showSnack(error.value_or(""));
    GroupCallPreflightDialog dialog(
        *counts, &self->_pane,
        self->desktop() ? GroupCallPreflightForm::desktop : GroupCallPreflightForm::mobile);
    const int answer = self->execDialog(dialog);
    if (!self || answer != QDialog::Accepted) return;
    self->_calls.startGroupCallRoom(groupId, [self](std::optional<std::string> failed) {
      if (self && failed) self->_chat.showSnack(*failed);
    });
  });
}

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

  // The peer's shared screen, while the call shown is connected and the peer shares.
  const bool remoteShare =
      session && session->status == CallStatus::connected && session->remoteScreenSharing;
  // The full-screen view outlives the preview only until it has seen the share end.
  if (_viewer)
    _viewer->update(
        {.call = CallState{.activeSession = snapshot.session}, .callHasRemoteScreen = remoteShare});
  if (_preview && (!remoteShare || _previewSession != session->sessionId)) drop(_preview);
  if (remoteShare && !_preview) {
    if (platform::qt::VideoFrameSink* sink = _calls.remoteScreen(session->sessionId)) {
      _previewSession = session->sessionId;
      _preview = new ScreenSharePreview(
          desktop() ? ScreenSharePreviewKind::floatingDirect : ScreenSharePreviewKind::mobileDirect,
          sink, session->peerAlias, session->sessionId, {}, _pane.bannerHost());
      _preview->setObjectName(QStringLiteral("remoteScreenPreview"));
      connect(_preview, &ScreenSharePreview::viewerOpened, this,
              [this](ScreenShareViewerPage* viewer) { _viewer = viewer; });
      host->addWidget(_preview);
    }
  }

  const GroupCallRoomState* room = group ? liveRoomOf(snapshot, groupId) : nullptr;
  if (room) {
    GroupCallPanelView view = groupCallPanelViewOf(*room, snapshot.selfFingerprint);
    if (auto name = snapshot.groups.find(groupId); name != snapshot.groups.end())
      view.groupName = name->second;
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
  _pane.bannerHost()->setVisible(_callPanel || _groupPanel || _preview);
}

}  // namespace zt::app
