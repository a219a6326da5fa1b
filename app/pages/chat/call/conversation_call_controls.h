#pragma once
// The calls of one conversation view: the header's call button (a one-to-one call with the
// peer of a direct conversation, or a group call after the preflight question), the call
// panel of the conversation's call or live room in the pane's banner host, and the peer's
// shared screen under it. The pane's form picks the twin: wide is the desktop shell, narrow
// the mobile conversation page. Qt thread; lives as long as its pane.

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "app/model/chat/chat_conversation.h"
#include "app/widget/call/call_status_panel.h"
#include "app/widget/call/group_call_status_panel.h"
#include "app/widget/call/screen_share_views.h"
#include "common/model/device.h"

class QDialog;
class QToolButton;

namespace zt::app {

class CallShellPort;
class ChatShellPort;
class ConversationPane;

class ConversationCallControls : public QObject {
  Q_OBJECT
 public:
  ConversationCallControls(ConversationPane& pane, ChatShellPort& chat, CallShellPort& calls);

  // Runs the preflight dialog (tests answer it themselves).
  std::function<int(QDialog&)> execDialog;

  QToolButton* callButton() const { return _button; }
  CallStatusPanel* callPanel() const { return _callPanel; }
  GroupCallStatusPanel* groupPanel() const { return _groupPanel; }
  ScreenSharePreview* remotePreview() const { return _preview; }
  // The full-screen view opened from the preview, while it is open.
  ScreenShareViewerPage* viewer() const { return _viewer; }

  // What the call button does for the conversation shown.
  void startFromHeader();

 private:
  bool desktop() const;
  void show(const ChatConversation& conversation, const std::optional<common::Device>& target);
  void refresh();
  void startCall(std::optional<common::Device> device);
  void startOrOpenGroupCall(const std::string& groupId);

  ConversationPane& _pane;
  ChatShellPort& _chat;
  CallShellPort& _calls;
  std::optional<ChatConversation> _conversation;
  std::optional<common::Device> _target;
  QToolButton* _button = nullptr;
  QPointer<CallStatusPanel> _callPanel;
  QPointer<GroupCallStatusPanel> _groupPanel;
  QPointer<ScreenSharePreview> _preview;
  QPointer<ScreenShareViewerPage> _viewer;
  std::string _previewSession;
};

}  // namespace zt::app
