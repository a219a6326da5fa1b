#pragma once
// The chat shell of wide windows: the navigation rail, the conversation or contact list
// beside the open conversation, or the transferred files of all conversations. It reads the
// port's snapshot on every change and starts every change through the port; the send
// operations (a typed text as a one-file transfer, picked files and folders) live here.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/chat/chat_shell_rules.h"
#include "app/pages/chat/conversation_send_operations.h"
#include "app/pages/chat/shell_colors.h"

class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QStackedWidget;
class QToolButton;

namespace zt::app {

class CallShellPort;
class ChatShellPort;
class ConversationCallControls;
class GroupScreens;
class ConversationListModel;
class ConversationListDelegate;
class ConversationPane;

inline constexpr int kShellRailWidth = 72;
inline constexpr int kShellListWidth = 336;

class ChatShellPage : public QWidget {
  Q_OBJECT
 public:
  explicit ChatShellPage(ChatShellPort& port, QWidget* parent = nullptr);

  // Stand-ins for the dialogs, for tests: the attachment choice (none: dismissed) and the
  // alias editor (none: cancelled), each given the current value where there is one.
  std::function<std::optional<AttachmentChoice>()>& chooseAttachment;  // the send operations'
  std::function<std::optional<std::string>(const std::string& alias)> editAlias;

  DesktopPane pane() const { return _pane; }
  void selectPane(DesktopPane pane);
  void setConversationQuery(const QString& text);
  void setContactQuery(const QString& text);
  // The contact-list tap: opens (or creates) the device's conversation, then the chats pane.
  void openContact(const common::Device& device);
  // The online-device tap of the conversation list.
  void pickOnlineDevice(const common::Device& device);
  void openConversation(const std::string& id);
  void sendText();
  void sendFiles();
  void editProfile();
  // Adds the new-group control to the conversation list's header and the group-details one to
  // the conversation pane's header, shown for a selected group conversation held here.
  void attachGroups(GroupScreens* groups);
  QToolButton* newGroupButton() const { return _newGroupButton; }
  // Adds the call button to the conversation pane's header and the call's panels above its
  // messages.
  void attachCalls(CallShellPort& calls);
  ConversationCallControls* callControls() const { return _calls; }
  QToolButton* groupDetailsButton() const { return _groupDetailsButton; }

  QWidget* rail() const { return _rail; }
  QStackedWidget* listPane() const { return _listStack; }
  QStackedWidget* conversationArea() const { return _conversationArea; }
  QWidget* filesPane() const { return _filesPane; }
  ConversationPane* conversationPane() const { return _conversation; }
  ConversationListModel* conversationModel() const { return _conversationModel; }
  ConversationListModel* contactModel() const { return _contactModel; }
  QListWidget* filesList() const { return _filesList; }
  QLabel* filesStatus() const { return _filesStatus; }
  const ShellColors& colors() const { return _colors; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildRail();
  QWidget* buildConversationList();
  QWidget* buildContactList();
  QWidget* buildFilesPane();
  QWidget* listHeader(QLineEdit*& search, const QString& hint, const QString& refreshTip,
                      std::function<void()> refresh, QWidget* parent);
  void start();
  void rebuild();
  void applyColors();
  void updateRail();
  // The look of the small square buttons beside the list searches.
  QString headerSquareSheet() const;
  void refreshTransferredFiles();
  void showTransferredFiles(const std::vector<TransferredFileItem>& items);
  std::optional<common::Device> currentTarget() const;
  void showSnack(const std::string& message);

  ChatShellPort& _port;
  ConversationSendOperations _send;
  ShellColors _colors = ShellColors::of(false);
  DesktopPane _pane = DesktopPane::chats;
  std::optional<DesktopPane> _railPane;  // the pane the rail icons show
  std::string _conversationQuery;
  std::string _contactQuery;
  std::optional<std::string> _transferredFilesKey;
  int _transferredLoad = 0;  // only the newest load is shown
  bool _transferredLoaded = false;

  QPointer<GroupScreens> _groups;
  ConversationCallControls* _calls = nullptr;
  QToolButton* _newGroupButton = nullptr;
  QToolButton* _groupDetailsButton = nullptr;
  QWidget* _rail = nullptr;
  QToolButton* _profileButton = nullptr;
  std::vector<QToolButton*> _railButtons;
  QStackedWidget* _main = nullptr;
  QStackedWidget* _listStack = nullptr;
  QWidget* _divider = nullptr;
  QLineEdit* _conversationSearch = nullptr;
  QLineEdit* _contactSearch = nullptr;
  QListView* _conversationList = nullptr;
  QListView* _contactList = nullptr;
  QLabel* _noContacts = nullptr;
  ConversationListModel* _conversationModel = nullptr;
  ConversationListModel* _contactModel = nullptr;
  ConversationListDelegate* _listDelegate = nullptr;
  QStackedWidget* _conversationArea = nullptr;
  QLabel* _emptyPane = nullptr;
  ConversationPane* _conversation = nullptr;
  QWidget* _filesPane = nullptr;
  QWidget* _filesHeader = nullptr;
  QListWidget* _filesList = nullptr;
  QLabel* _filesStatus = nullptr;
  std::vector<TransferredFileItem> _transferredItems;
};

}  // namespace zt::app
