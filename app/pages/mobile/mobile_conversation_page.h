#pragma once
// One conversation as a page of its own over the narrow shell: it selects the conversation
// when it opens, shows it in the narrow form of the conversation pane with the shells' shared
// send operations, and clears the selection before it goes (back button or back action).
// An id the chat state does not hold shows "Conversation not found" under "Chat". With the
// group services attached, a group conversation sends through them, and while its group is
// held here the header's "more" button opens the group details sheet; leaving or dissolving
// the group from there closes the page.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/pages/chat/conversation_send_operations.h"
#include "app/pages/mobile/mobile_shell_colors.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace zt::app {

class CallShellPort;
class ChatShellPort;
class ConversationCallControls;
class ConversationPane;
class GroupScreens;
class GroupShellPort;

class MobileConversationPage : public QWidget {
  Q_OBJECT
 public:
  MobileConversationPage(ChatShellPort& port, std::string conversationId,
                         QWidget* parent = nullptr);

  // Stand-in for the File/Folder sheet, for tests.
  std::function<std::optional<AttachmentChoice>()>& chooseAttachment;
  // Runs once the selection is cleared; the navigator then removes the page.
  std::function<void()> onClosed;

  // The back button and the back action: clears the selection, then onClosed.
  void closePage();
  void attachGroups(GroupShellPort& groups);
  GroupScreens* groupScreens() const { return _groups; }
  // The call button in the header and the call's panels under it.
  void attachCalls(CallShellPort& calls);
  ConversationCallControls* callControls() const { return _calls; }
  QToolButton* groupDetailsButton() const { return _groupDetails; }

  const std::string& conversationId() const { return _id; }
  bool showsConversation() const;
  ConversationPane* pane() const { return _pane; }
  QWidget* notFoundPage() const { return _notFound; }
  QLabel* notFoundTitle() const { return _notFoundTitle; }
  QLabel* notFoundText() const { return _notFoundText; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildNotFound();
  void rebuild();
  void applyColors();
  ConversationSendContext current() const;

  ChatShellPort& _port;
  std::string _id;
  ConversationSendOperations _send;
  MobileShellColors _colors = MobileShellColors::of(false);
  bool _closing = false;
  QStackedWidget* _stack = nullptr;
  QWidget* _notFound = nullptr;
  QWidget* _notFoundBar = nullptr;
  QLabel* _notFoundTitle = nullptr;
  QLabel* _notFoundText = nullptr;
  ConversationPane* _pane = nullptr;
  GroupScreens* _groups = nullptr;
  ConversationCallControls* _calls = nullptr;
  QToolButton* _groupDetails = nullptr;
};

}  // namespace zt::app
