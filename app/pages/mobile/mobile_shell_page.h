#pragma once
// The chat of narrow windows (below 700 px): Chats, Contacts and Me tabs over a bottom bar, a
// search in each list header, and pages pushed over the tabs (a conversation, the settings).
// It reads the same port as the desktop shell and shares its lookups, list rows, profile
// entry and send operations; nothing of its state outlives it.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/chat/shell_profile.h"
#include "app/pages/mobile/mobile_shell_colors.h"
#include "common/model/device.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;
class QStackedWidget;
class QToolButton;

namespace zt::app {

class CallShellPort;
class CallStatusPanel;
class ChatShellPort;
class ConversationListDelegate;
class ConversationListModel;
class GroupShellPort;
class MobileConversationPage;

enum class MobileMainTab { chats, contacts, me };

class MobileShellPage : public QWidget {
  Q_OBJECT
 public:
  explicit MobileShellPage(ChatShellPort& port, QWidget* parent = nullptr);

  // Stand-in for the alias dialog (tests), and the settings body the Settings row shows.
  AliasEditor editAlias;
  std::function<QWidget*(QWidget* parent)> makeSettingsBody;
  // The create-group flow of the chats header; its button shows from now on, only with one.
  void setCreateGroup(std::function<void()> create);
  // The group services the pushed conversation pages send and manage groups through.
  GroupShellPort* groups = nullptr;
  // The call services: the pushed conversation pages' calls, and the one-to-one call's panel
  // over every tab while a call session exists (in any status).
  void attachCalls(CallShellPort& calls);
  CallStatusPanel* callPanel() const;

  MobileMainTab tab() const { return _tab; }
  // The bottom bar's tap: shows the tab and closes and empties both searches.
  void selectTab(MobileMainTab tab);
  void openChatSearch();
  void closeChatSearch();
  void openContactSearch();
  void closeContactSearch();
  void openConversationById(const std::string& id);
  void openConversationByDevice(const common::Device& device);
  void editProfile();
  void openSettings();
  // The back action: the top page goes (a conversation clears its selection first); false
  // when only the tabs show.
  bool popPage();
  // Every page above the tabs is asked to leave, each once: a conversation page goes when its
  // selection has cleared (later), the others at once. Ends whatever a page does.
  void popToRoot();

  // The pushed conversation page on top, if that is what shows.
  MobileConversationPage* topConversationPage() const;
  int pageDepth() const;  // 1 while only the tabs show
  QLineEdit* chatSearch() const { return _chatSearch; }
  QLineEdit* contactSearch() const { return _contactSearch; }
  bool chatSearchOpen() const { return _chatSearchOpen; }
  bool contactSearchOpen() const { return _contactSearchOpen; }
  ConversationListModel* chatModel() const { return _chatModel; }
  ConversationListModel* contactModel() const { return _contactModel; }
  QLabel* noChats() const { return _noChats; }
  QLabel* noContacts() const { return _noContacts; }
  QLabel* meAlias() const { return _meAlias; }
  QLabel* meCount() const { return _meCount; }
  QWidget* profileCard() const { return _profileCard; }
  QWidget* settingsRow() const { return _settingsRow; }
  QWidget* bottomBar() const { return _bottomBar; }
  QStackedWidget* tabs() const { return _tabs; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::function<void()> _createGroup;
  struct Header {
    QWidget* widget = nullptr;
    QStackedLayout* modes = nullptr;  // title row, search field
    QLabel* title = nullptr;
  };
  Header buildHeader(QLineEdit*& field, const QString& hint, const QString& title,
                     std::vector<QToolButton*> actions, std::function<void(QString)> changed,
                     std::function<void()> open, std::function<void()> close, QWidget* parent);
  void showSearch(Header& header, QLineEdit* field, bool& open);
  void hideSearch(Header& header, QLineEdit* field, bool& open, std::string& query);
  QWidget* buildChatsTab();
  QWidget* buildContactsTab();
  QWidget* buildMeTab();
  QWidget* buildBottomBar();
  void push(QWidget* page);
  void removeTop();
  void rebuild();
  void showCreateGroup();
  // Takes `page` off the navigator and deletes it later.
  void remove(QWidget* page);
  void applyColors();
  void updateBottomBar();
  void refreshCallPanel();
  void placeCallPanel();

  ChatShellPort& _port;
  CallShellPort* _calls = nullptr;
  QPointer<CallStatusPanel> _callPanel;
  MobileShellColors _colors = MobileShellColors::of(false);
  MobileMainTab _tab = MobileMainTab::chats;
  std::string _chatQuery;
  std::string _contactQuery;
  bool _chatSearchOpen = false;
  bool _contactSearchOpen = false;

  QStackedWidget* _navigator = nullptr;
  QWidget* _home = nullptr;
  QStackedWidget* _tabs = nullptr;
  Header _chatHeader;
  Header _contactHeader;
  QLineEdit* _chatSearch = nullptr;
  QLineEdit* _contactSearch = nullptr;
  QListView* _chatList = nullptr;
  QListView* _contactList = nullptr;
  ConversationListModel* _chatModel = nullptr;
  ConversationListModel* _contactModel = nullptr;
  ConversationListDelegate* _delegate = nullptr;
  QLabel* _noChats = nullptr;
  QLabel* _noContacts = nullptr;
  QWidget* _meTab = nullptr;
  QWidget* _profileCard = nullptr;
  QLabel* _meAvatar = nullptr;
  QLabel* _meAlias = nullptr;
  QLabel* _meCount = nullptr;
  QWidget* _settingsRow = nullptr;
  QWidget* _bottomBar = nullptr;
  std::vector<QToolButton*> _tabButtons;
  // Sets a text of the shell again in the current language.
  std::vector<std::function<void()>> _retranslate;
  // The bar of a page pushed over the shell, in the shell's colours.
  void styleBar(QWidget* bar) const;
};

}  // namespace zt::app
