#pragma once
// The calls of one conversation view: the header's call button (a one-to-one call with the
// peer of a direct conversation, or a group call after the preflight question), the call
// panel of the conversation's call or live room in the pane's banner host, and over the view
// the shared screens: the call peer's in any conversation, the share owner's of the room of
// the group shown. The pane's form picks the twin: wide is the desktop shell, narrow the
// mobile conversation page. Qt thread; lives as long as its pane.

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
  // overlayHost: where the shared screens float (the desktop shell); none: the pane.
  ConversationCallControls(ConversationPane& pane, ChatShellPort& chat, CallShellPort& calls,
                           QWidget* overlayHost = nullptr);
  ~ConversationCallControls() override;

  // Runs the preflight dialog (tests answer it themselves).
  std::function<int(QDialog&)> execDialog;

  QToolButton* callButton() const { return _button; }
  CallStatusPanel* callPanel() const { return _callPanel; }
  GroupCallStatusPanel* groupPanel() const { return _groupPanel; }
  ScreenSharePreview* remotePreview() const { return _preview; }
  ScreenSharePreview* groupRemotePreview() const { return _groupPreview; }
  // The full-screen views opened from the previews, while they are open.
  ScreenShareViewerPage* viewer() const { return _viewer; }
  ScreenShareViewerPage* groupViewer() const { return _groupViewer; }
  // How far the user dragged each preview from its place, within its bounds.
  QPointF previewOffset() const { return _previewOffset; }
  QPointF groupPreviewOffset() const { return _groupPreviewOffset; }

  // What the call button does for the conversation shown.
  void startFromHeader();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool desktop() const;
  void show(const ChatConversation& conversation, const std::optional<common::Device>& target);
  void refresh();
  void refreshPreviews();
  void placePreviews();
  // Pushes a full-screen view on the program's navigator.
  void presentViewer(ScreenShareViewerPage* viewer);
  // Where the room's card sits before any drag.
  QRect groupPreviewPlace() const;
  int previewTop() const;
  void startCall(std::optional<common::Device> device);
  void startOrOpenGroupCall(const std::string& groupId);

  ConversationPane& _pane;
  ChatShellPort& _chat;
  CallShellPort& _calls;
  QWidget* _overlayHost;
  std::optional<ChatConversation> _conversation;
  std::optional<common::Device> _target;
  QToolButton* _button = nullptr;
  QPointer<CallStatusPanel> _callPanel;
  QPointer<GroupCallStatusPanel> _groupPanel;
  QPointer<ScreenSharePreview> _preview;
  QPointer<ScreenShareViewerPage> _viewer;
  std::string _previewSession;
  QPointF _previewOffset;
  QPointer<ScreenSharePreview> _groupPreview;
  QPointer<ScreenShareViewerPage> _groupViewer;
  std::string _groupPreviewRoom;
  QPointF _groupPreviewOffset;
};

}  // namespace zt::app
