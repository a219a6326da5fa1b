/*
 * Presents a paging row and one shared vector of messages as a flat Qt list, and turns setter
 * calls into row-level signals where it can. setMessages matches old and new vectors by id, moves
 * the window [_begin, _end) in step with the insert or remove signals, then rebuilds the id lookup
 * that setTransfers uses to find rows. data() combines message, transfer map and context at each
 * call, so a setter has to store its new value before it announces rows.
 */
#include "app/widget/chat/message_list_model.h"

#include <algorithm>

#include "app/provider/selection/file_path_helpers.h"

namespace zt::app {

namespace {

// Where the ids of inner appear as one run inside outer; -1 when they do not.
std::ptrdiff_t runOffset(const std::vector<ChatMessage>& outer,
                         const std::vector<ChatMessage>& inner) {
  // An empty inner counts as no run, so going from or to an empty list ends in a model reset, not
  // in row inserts or removals.
  if (inner.empty() || inner.size() > outer.size()) return -1;
  // Only the first place where the id occurs is tried, which suffices as long as ids are unique.
  // With outer a b c d, inner c d gives 2, while inner b d fails at c and gives -1.
  const auto first = std::find_if(outer.begin(), outer.end(),
                                  [&](const ChatMessage& m) { return m.id == inner.front().id; });
  if (first == outer.end()) return -1;
  const std::ptrdiff_t offset = first - outer.begin();
  if (outer.size() - offset < inner.size()) return -1;
  for (std::size_t i = 1; i < inner.size(); ++i) {
    if (outer[offset + i].id != inner[i].id) return -1;
  }
  return offset;
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// Starts with an empty vector instead of null, because setMessages dereferences the old pointer
// without a check.
MessageListModel::MessageListModel(QObject* parent)
    : QAbstractListModel(parent), _messages(std::make_shared<std::vector<ChatMessage>>()) {}

void MessageListModel::setMessages(ChatMessageList messages) {
  if (!messages) messages = std::make_shared<std::vector<ChatMessage>>();
  if (messages == _messages) return;
  const ChatMessageList old = _messages;
  const std::ptrdiff_t grown = runOffset(*messages, *old);
  const std::ptrdiff_t shrunk = grown < 0 ? runOffset(*old, *messages) : -1;
  if (grown >= 0) {
    // The old rows keep their places inside the new vector; then the new ones come in around.
    const int before = static_cast<int>(grown);
    // Old ids c d e against new a b c d e f give before 2 and after 1: the window starts as [2,
    // 5), inserting rows 1 to 2 makes it [0, 5), and inserting row 6 makes it [0, 6).
    const int after = static_cast<int>(messages->size() - old->size()) - before;
    _messages = messages;
    _begin = before;
    _end = before + static_cast<int>(old->size());
    if (before > 0) {
      beginInsertRows({}, 1, before);
      // Moved between the begin and end calls, because Qt expects rowCount() to give the old count
      // until beginInsertRows has returned.
      _begin = 0;
      endInsertRows();
    }
    if (after > 0) {
      beginInsertRows({}, 1 + _end, _end + after);
      _end += after;
      endInsertRows();
    }
    rebuildIndex();
    for (std::size_t i = 0; i < old->size(); ++i) {
      // The run was matched by id alone, so messages whose other fields changed are found here.
      // Old index 0 with before 2 now sits in row 3.
      if (!((*old)[i] == (*messages)[before + i])) announceRows(1 + before + i, 1 + before + i);
    }
  } else if (shrunk >= 0) {
    // The rows leave while the old vector is still shown: six old messages against three new ones
    // with before 2 lose row 6 first, then rows 1 to 2, which leaves the window at [2, 5).
    const int before = static_cast<int>(shrunk);
    const int after = static_cast<int>(old->size() - messages->size()) - before;
    // The tail goes first, since removing the head would shift the tail's row numbers down by
    // before.
    if (after > 0) {
      beginRemoveRows({}, 1 + before + static_cast<int>(messages->size()), _end);
      _end -= after;
      endRemoveRows();
    }
    if (before > 0) {
      beginRemoveRows({}, 1, before);
      _begin = before;
      endRemoveRows();
    }
    _messages = messages;
    _begin = 0;
    _end = static_cast<int>(messages->size());
    rebuildIndex();
    for (std::size_t i = 0; i < messages->size(); ++i) {
      if (!((*old)[before + i] == (*messages)[i])) announceRows(1 + i, 1 + i);
    }
  } else {
    // Neither vector is a run of the other, for example when a b c becomes a c, so views have to
    // start over.
    beginResetModel();
    _messages = messages;
    _begin = 0;
    _end = static_cast<int>(messages->size());
    rebuildIndex();
    endResetModel();
  }
}

void MessageListModel::setTransfers(std::map<std::string, TransferViewModel> transfers) {
  // Collected before the new map replaces the old one, because both are needed to find added,
  // changed and dropped ids.
  std::vector<std::string> changed;
  for (const auto& [id, view] : transfers) {
    const auto old = _transfers.find(id);
    if (old == _transfers.end() || !(old->second == view)) changed.push_back(id);
  }
  for (const auto& [id, view] : _transfers) {
    if (!transfers.contains(id)) changed.push_back(id);
  }
  _transfers = std::move(transfers);
  // Announced after the swap, as listeners may read data() back at once. An id without a row is
  // skipped but stays in the map, so its transfer shows once its message is inserted.
  for (const std::string& id : changed) {
    const int row = rowOfMessage(id);
    if (row >= 0) announceRows(row, row);
  }
}

void MessageListModel::setContext(MessageListContext context) {
  if (context == _context) return;
  _context = std::move(context);
  if (messageCount() > 0) announceRows(1, messageCount());
}

void MessageListModel::setPagingRow(PagingRow row) {
  if (row == _paging) return;
  _paging = std::move(row);
  announceRows(0, 0);
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 1 + messageCount();
}

int MessageListModel::messageCount() const {
  return _end - _begin;
}

const ChatMessage* MessageListModel::messageAt(int row) const {
  if (row < 1 || row > messageCount()) return nullptr;
  // The pointer leads into the shared vector, so it must not be kept across setMessages, which may
  // release that vector.
  return &(*_messages)[_begin + row - 1];
}

std::optional<TransferViewModel> MessageListModel::transferAt(int row) const {
  const ChatMessage* message = messageAt(row);
  if (!message) return std::nullopt;
  const auto found = _transfers.find(message->id);
  if (found == _transfers.end()) return std::nullopt;
  return found->second;
}

int MessageListModel::rowOfMessage(const std::string& messageId) const {
  const auto found = _rowById.find(messageId);
  return found == _rowById.end() ? -1 : found->second;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (index.row() == 0) {
    switch (role) {
      case RowKindRole:
        return static_cast<int>(RowKind::paging);
      case Qt::DisplayRole:
      case ContentRole:
        return qs(_paging.text);
      case PagingBusyRole:
        return _paging.busy;
      default:
        return {};
    }
  }
  const ChatMessage& m = *messageAt(index.row());
  switch (role) {
    case RowKindRole:
      return static_cast<int>(RowKind::message);
    case MessageIdRole:
      return qs(m.id);
    case Qt::DisplayRole:
    case ContentRole:
      return qs(m.content);
    case OutgoingRole:
      return m.outgoing;
    case KindRole:
      return static_cast<int>(m.kind);
    case DeliveryRole:
      return static_cast<int>(m.delivery);
    case SenderAliasRole:
      return m.outgoing ? QString() : qs(m.senderAlias.value_or(std::string()));
    case AvatarRole: {
      if (m.outgoing) return qs(_context.ownAvatarBase64);
      if (!_context.isGroup) return qs(_context.peerAvatarBase64);
      // In a group, a sender without a fingerprint or without an entry in the context yields an
      // empty text.
      if (!m.senderFingerprint || m.senderFingerprint->empty()) return QString();
      const auto found = _context.avatarBySenderFingerprint.find(*m.senderFingerprint);
      return found == _context.avatarBySenderFingerprint.end() ? QString() : qs(found->second);
    }
    case IsMediaRole:
      return isMediaMessage(m);
    case IsFolderRole:
      return isFolderMessage(m);
    case FilePathRole:
      return qs(m.filePath.value_or(std::string()));
    case FileSizeTextRole:
      return m.fileSize ? qs(asReadableFileSize(*m.fileSize)) : QString();
    case AspectRatioRole:
      return m.mediaAspectRatio.value_or(0.0);
    case MetaTextRole:
      return qs(metaText(m, transferAt(index.row()), localTimeText(m)));
    case CanOpenRole:
      return canOpenMessageTarget(m);
    case HasTransferRole:
      return _transfers.contains(m.id);
    case ProgressRole: {
      const auto transfer = transferAt(index.row());
      // A reported 1.2 becomes 1.0, and a row without a transfer gives 0.
      return transfer ? std::clamp(transfer->progress, 0.0, 1.0) : 0.0;
    }
    case TransferTextRole: {
      const auto transfer = transferAt(index.row());
      return transfer ? qs(transferText(*transfer)) : QString();
    }
    case IsGroupRole:
      return _context.isGroup;
    case CanCancelRole: {
      const auto transfer = transferAt(index.row());
      return transfer && transfer->canCancel;
    }
    case HasGroupDetailsRole: {
      const auto transfer = transferAt(index.row());
      return transfer && transfer->group && transfer->wholeSession;
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert({{RowKindRole, "rowKind"},
                {MessageIdRole, "messageId"},
                {ContentRole, "content"},
                {OutgoingRole, "outgoing"},
                {KindRole, "kind"},
                {DeliveryRole, "delivery"},
                {SenderAliasRole, "senderAlias"},
                {AvatarRole, "avatar"},
                {IsMediaRole, "isMedia"},
                {IsFolderRole, "isFolder"},
                {FilePathRole, "filePath"},
                {FileSizeTextRole, "fileSizeText"},
                {AspectRatioRole, "aspectRatio"},
                {MetaTextRole, "metaText"},
                {CanOpenRole, "canOpen"},
                {HasTransferRole, "hasTransfer"},
                {ProgressRole, "progress"},
                {TransferTextRole, "transferText"},
                {CanCancelRole, "canCancel"},
                {PagingBusyRole, "pagingBusy"},
                {IsGroupRole, "isGroup"},
                {HasGroupDetailsRole, "hasGroupDetails"}});
  return names;
}

void MessageListModel::rebuildIndex() {
  _rowById.clear();
  _rowById.reserve(messageCount());
  // Rows count from the window's start, so the message at _begin gets row 1. Should an id occur
  // twice, emplace keeps the first row.
  for (int i = _begin; i < _end; ++i) _rowById.emplace((*_messages)[i].id, 1 + i - _begin);
}

void MessageListModel::announceRows(int first, int last) {
  // Both ends are inclusive. Without a role list, views take it that any role may have changed.
  emit dataChanged(index(first), index(last));
}

}  // namespace zt::app
