#pragma once
// Rows of one conversation's message list: row 0 is the paging row, row i the message i-1 of an
// immutable, oldest-first vector. A new vector is diffed against the old one by message id, so
// prepending a page, appending a message or changing one message touches only those rows.

#include <QAbstractListModel>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/chat/chat_message.h"
#include "app/widget/chat/transfer_view.h"

namespace zt::app {

using ChatMessageList = std::shared_ptr<const std::vector<ChatMessage>>;

// The conversation around the messages and the avatars its bubbles show (Base64 texts).
struct MessageListContext {
  bool isGroup = false;
  std::string ownAvatarBase64{};
  std::string peerAvatarBase64{};                                  // direct conversations
  std::map<std::string, std::string> avatarBySenderFingerprint{};  // group conversations
  bool operator==(const MessageListContext&) const = default;
};

// What the paging row shows.
struct PagingRow {
  std::string text{};
  bool busy = false;  // a progress ring before the text
  bool operator==(const PagingRow&) const = default;
};

class MessageListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    RowKindRole = Qt::UserRole + 1,  // RowKind
    MessageIdRole,
    ContentRole,
    OutgoingRole,
    KindRole,      // ChatMessageKind as int
    DeliveryRole,  // ChatMessageDelivery as int
    SenderAliasRole,
    AvatarRole,  // Base64 text of the avatar beside the bubble, may be empty
    IsMediaRole,
    IsFolderRole,
    FilePathRole,
    FileSizeTextRole,  // readable size, "" without a size
    AspectRatioRole,   // double, 0 when unknown
    MetaTextRole,
    CanOpenRole,
    HasTransferRole,
    ProgressRole,  // double 0..1
    TransferTextRole,
    CanCancelRole,
    PagingBusyRole,
    IsGroupRole,
    HasGroupDetailsRole,  // a group send's view: its members' states can be shown
  };
  enum class RowKind { paging, message };

  explicit MessageListModel(QObject* parent = nullptr);

  // Replaces the messages; rows are inserted, removed or changed by id where the old vector is
  // a run inside the new one, else the model is reset.
  void setMessages(ChatMessageList messages);
  // Live transfers by message id; only rows whose view changed are announced.
  void setTransfers(std::map<std::string, TransferViewModel> transfers);
  void setContext(MessageListContext context);
  void setPagingRow(PagingRow row);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Message of a row, none for the paging row or a row out of range.
  const ChatMessage* messageAt(int row) const;
  std::optional<TransferViewModel> transferAt(int row) const;
  int rowOfMessage(const std::string& messageId) const;  // -1 when absent
  int messageCount() const;

 private:
  void rebuildIndex();
  void announceRows(int first, int last);

  ChatMessageList _messages;
  int _begin = 0;  // the rows show (*_messages)[_begin, _end)
  int _end = 0;
  std::unordered_map<std::string, int> _rowById;
  std::map<std::string, TransferViewModel> _transfers;
  MessageListContext _context;
  PagingRow _paging;
};

}  // namespace zt::app
