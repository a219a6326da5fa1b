#pragma once
// The rows of the shell's list pane as a model: conversations (newest first as given), then
// the "Online Devices" section of nearby devices that have no listed conversation; or, for the
// contact pane, only device rows. ConversationListDelegate paints them.

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat/chat_conversation.h"
#include "app/pages/chat/shell_colors.h"
#include "app/widget/chat/device_avatar.h"
#include "common/model/device.h"

namespace zt::app {

class ConversationListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum class RowKind { conversation, heading, device };
  enum Role {
    kKindRole = Qt::UserRole + 1,
    kIdRole,
    kSubtitleRole,
    kTimeRole,
    kUnreadRole,
    kSelectedRole,
    kGroupRole,
    kAvatarRole,
  };

  using QAbstractListModel::QAbstractListModel;

  // Nearby devices whose fingerprint names none of the conversations' peers, by alias.
  static std::vector<common::Device> onlineDevicesSection(
      const std::vector<ChatConversation>& conversations,
      const std::vector<common::Device>& devices);

  // nearby gives the rows' avatars and, with onlineSection, the devices section.
  void setConversations(std::vector<ChatConversation> conversations,
                        std::optional<std::string> selectedId, std::vector<common::Device> nearby,
                        std::map<std::string, std::string> peerAvatars, bool onlineSection = true);
  void setContacts(std::vector<common::Device> contacts,
                   std::map<std::string, std::string> peerAvatars);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  RowKind kindAt(int row) const;
  const ChatConversation* conversationAt(int row) const;
  const common::Device* deviceAt(int row) const;
  int conversationCount() const { return static_cast<int>(_conversations.size()); }

 private:
  std::vector<ChatConversation> _conversations;
  std::optional<std::string> _selectedId;
  std::vector<common::Device> _devices;
  std::vector<common::Device> _nearby;
  std::map<std::string, std::string> _peerAvatars;
  bool _heading = false;
  bool _denseDevices = true;
};

class ConversationListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ConversationListDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  void setColors(const ShellColors& colors) { _colors = colors; }
  // Narrow rows show at most "99+" unread and a divider under each row.
  void setNarrowRows(bool narrow) { _narrowRows = narrow; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  ShellColors _colors = ShellColors::of(false);
  bool _narrowRows = false;
};

// A round avatar drawn as every avatar is (paintDeviceAvatar): the picture of the Base64 text,
// else the label's first character (a whole code point) upper-cased, else `fallback`'s icon.
void paintRoundAvatar(QPainter* painter, const QRect& rect, const QString& label,
                      const std::optional<std::string>& base64, QColor background,
                      QColor foreground, AvatarIcon fallback = AvatarIcon::person);

}  // namespace zt::app
