#pragma once
// The open conversation: header (avatar, title or search field, status, search button),
// hosts for call banners and screen-share previews, the message list with its paging row and
// scroll rules, the emoji panel and the input row. One pane serves every conversation in turn;
// showing another conversation resets its search and scrolls to the newest message.

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/model/chat/chat_state.h"
#include "app/pages/chat/shell_colors.h"
#include "app/widget/shell_icons.h"
#include "common/model/device.h"

class QDialog;
class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;
class QPushButton;

namespace zt::app {

class ChatShellPort;
struct ChatShellTransfers;
class MessageListModel;
class MessageListView;

// The message field: Enter submits, Shift+Enter breaks the line; grows from 1 to 4 lines.
class MessageField : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit MessageField(QWidget* parent = nullptr);

 signals:
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fitHeight();
};

// wide: the pane beside the list; narrow: a page of its own (a back button, title over
// status, pull-down paging, one input row and a larger emoji panel).
enum class ConversationPaneForm { wide, narrow };

class ConversationPane : public QWidget {
  Q_OBJECT
 public:
  ConversationPane(ChatShellPort& port, QWidget* parent = nullptr,
                   ConversationPaneForm form = ConversationPaneForm::wide);

  // Shows the conversation as the state gives it; target is its online device, if any.
  void showConversation(const ChatConversation& conversation,
                        const std::optional<common::Device>& target, const ChatState& state,
                        const std::optional<std::string>& peerAvatar,
                        const std::optional<std::string>& ownAvatar);
  void setColors(const ShellColors& colors);
  // A non-empty reason closes the composer (a group left or removed keeps its messages to read
  // only) and says why in the field; an empty one opens it again.
  void setReadOnly(const QString& reason);
  // The live transfer rows of the messages shown.
  void showTransfers(const ChatShellTransfers& transfers);

  // Runs the members' states of a group send (tests answer it themselves).
  std::function<int(QDialog&)> execDialog;

  std::function<void()> onSend;
  std::function<void()> onAttach;
  std::function<void()> onBack;  // narrow only
  // After every showConversation, with the conversation and its online device.
  std::function<void(const ChatConversation&, const std::optional<common::Device>&)>
      onConversationShown;

  // A button at the header's end, after search, for the controls other parts bring (the group
  // details); its icon follows the colours.
  QToolButton* addHeaderButton(ShellIcon icon, const QString& tip, const QString& name);

  ConversationPaneForm form() const { return _form; }
  QToolButton* backButton() const { return _backButton; }
  QLabel* titleLabel() const { return _title; }
  // The pull at the top of the list (narrow): the older page, unless a search is active.
  void pullToRefresh();

  MessageField* messageField() const { return _field; }
  MessageListView* messageList() const { return _list; }
  MessageListModel* messageModel() const;
  QLineEdit* searchField() const { return _search; }
  QWidget* emojiPanel() const { return _emojiPanel; }
  QWidget* bannerHost() const { return _bannerHost; }
  QLabel* statusLabel() const { return _status; }
  bool isKeepingScrollOffset() const { return _keepingScrollOffset; }
  void insertEmoji(const QString& emoji);
  void toggleEmojiPanel();
  void toggleSearch();
  void onSearchChanged(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildEmojiPanel();
  QWidget* buildInput();
  void applyBuildRules(const ChatState& state);
  void scheduleScrollToLatest(bool animate, int settleFrames = 1);
  void maybeLoadOlder();
  void loadOlderMessages();
  bool isSearchActive() const;
  void clearSearch();
  void updateHeaderMode();
  void showGroupTransferDetails(const std::string& aggregateId);

  ChatShellPort& _port;
  ConversationPaneForm _form;
  ShellColors _colors = ShellColors::of(false);
  std::string _conversationId;
  bool _group = false;
  std::shared_ptr<const ChatState> _state;
  std::shared_ptr<const std::vector<ChatMessage>> _messages;
  bool _online = false;

  QWidget* _header = nullptr;
  QToolButton* _backButton = nullptr;
  int _pullStartY = -1;  // where a press at the list's top began (narrow)
  QLabel* _avatar = nullptr;
  QLabel* _title = nullptr;
  QLineEdit* _search = nullptr;
  QLabel* _status = nullptr;
  QToolButton* _searchButton = nullptr;
  std::vector<std::pair<QToolButton*, ShellIcon>> _extraButtons;
  QWidget* _bannerHost = nullptr;
  MessageListView* _list = nullptr;
  QWidget* _inputArea = nullptr;
  QToolButton* _emojiButton = nullptr;
  QToolButton* _attachButton = nullptr;
  QWidget* _emojiPanel = nullptr;
  QWidget* _emojiHost = nullptr;  // the panel with its spacing
  MessageField* _field = nullptr;
  QPushButton* _sendButton = nullptr;
  QTimer* _searchDebounce = nullptr;

  bool _searchOpen = false;
  bool _emojiPanelOpen = false;
  int _lastMessageCount = 0;
  bool _wasLoadingRecent = false;
  bool _keepingScrollOffset = false;
  std::string _searchText;  // trimmed text waiting for the debounce
};

}  // namespace zt::app
