/*
 * Feeds a flat list view with up to three runs of rows and paints them. The model's two setters
 * replace all rows inside a reset, and kindAt turns a row number into a kind that data and the
 * delegate both rely on. The delegate sees the model only through roles: it asks for the kind
 * first, then for the texts, flags and avatar that this kind provides. Row heights come from
 * sizeHint, while paint places everything relative to the rectangle it is given.
 */
#include "app/pages/chat/conversation_list_model.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <set>

#include "app/pages/chat/chat_shell_rules.h"
#include "app/provider/locale/locale_settings.h"

namespace zt::app {

namespace {

QString tr8(std::string_view text) {
  // A string_view need not end in a zero byte, so its length is passed along.
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

constexpr int kConversationRowHeight = 68;
constexpr int kHeadingRowHeight = 30;
constexpr int kDenseDeviceRowHeight = 52;
constexpr int kDeviceRowHeight = 60;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Takes the same order as avatarForConversation, the device's own picture before the cached one,
// but starts from a device already at hand.
std::optional<std::string> deviceAvatar(const common::Device& d,
                                        const std::map<std::string, std::string>& cache) {
  if (d.avatarBase64 && !d.avatarBase64->empty()) return d.avatarBase64;
  if (auto it = cache.find(d.fingerprint); it != cache.end()) return it->second;
  return std::nullopt;
}

}  // namespace

std::vector<common::Device> ConversationListModel::onlineDevicesSection(
    const std::vector<ChatConversation>& conversations,
    const std::vector<common::Device>& devices) {
  std::set<std::string> peers;
  // Empty fingerprints stay out of the set. A device without a fingerprint is therefore always
  // listed, since nothing shows that it belongs to a conversation.
  for (const ChatConversation& c : conversations)
    if (!c.peerFingerprint.empty()) peers.insert(c.peerFingerprint);
  std::vector<common::Device> out;
  for (const common::Device& d : devices)
    if (!peers.contains(d.fingerprint)) out.push_back(d);
  std::stable_sort(out.begin(), out.end(), [](const common::Device& a, const common::Device& b) {
    return a.alias < b.alias;
  });
  return out;
}

void ConversationListModel::setConversations(std::vector<ChatConversation> conversations,
                                             std::optional<std::string> selectedId,
                                             std::vector<common::Device> nearby,
                                             std::map<std::string, std::string> peerAvatars,
                                             bool onlineSection) {
  beginResetModel();
  // Has to run before the moves below, because it reads both conversations and nearby.
  _devices =
      onlineSection ? onlineDevicesSection(conversations, nearby) : std::vector<common::Device>{};
  _conversations = std::move(conversations);
  _selectedId = std::move(selectedId);
  _nearby = std::move(nearby);
  _peerAvatars = std::move(peerAvatars);
  // The heading takes a row only when devices follow it, so rowCount, kindAt and deviceAt all have
  // to count it by this flag.
  _heading = !_devices.empty();
  _denseDevices = true;
  endResetModel();
}

// Clears what setConversations left behind, so the device rows start at row 0 without a heading
// and no old selection or nearby list lingers.
void ConversationListModel::setContacts(std::vector<common::Device> contacts,
                                        std::map<std::string, std::string> peerAvatars) {
  beginResetModel();
  _conversations.clear();
  _selectedId.reset();
  _nearby.clear();
  _devices = std::move(contacts);
  _peerAvatars = std::move(peerAvatars);
  _heading = false;
  _denseDevices = false;
  endResetModel();
}

int ConversationListModel::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so a valid parent has no rows.
  if (parent.isValid()) return 0;
  // Three conversations and two devices give 3 + 1 + 2 = 6 rows: 0 to 2 are conversations, 3 is
  // the heading, 4 and 5 are devices.
  return static_cast<int>(_conversations.size() + (_heading ? 1 : 0) + _devices.size());
}

// Does no range check: a row past the end is reported as a device. Callers pass rows that lie
// within rowCount.
ConversationListModel::RowKind ConversationListModel::kindAt(int row) const {
  const int conversations = static_cast<int>(_conversations.size());
  if (row < conversations) return RowKind::conversation;
  if (_heading && row == conversations) return RowKind::heading;
  return RowKind::device;
}

// The pointer leads into the model's own vector and holds only until the next setConversations or
// setContacts.
const ChatConversation* ConversationListModel::conversationAt(int row) const {
  if (row < 0 || row >= static_cast<int>(_conversations.size())) return nullptr;
  return &_conversations[static_cast<std::size_t>(row)];
}

const common::Device* ConversationListModel::deviceAt(int row) const {
  const int first = static_cast<int>(_conversations.size()) + (_heading ? 1 : 0);
  // With three conversations and a heading, first is 4, so row 5 is device 1. Conversation and
  // heading rows give a negative i and so null.
  const int i = row - first;
  if (i < 0 || i >= static_cast<int>(_devices.size())) return nullptr;
  return &_devices[static_cast<std::size_t>(i)];
}

QVariant ConversationListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = index.row();
  const RowKind kind = kindAt(row);
  // Answered before the kinds part ways, since the delegate needs it for each row to know which
  // other roles to ask for.
  if (role == kKindRole) return static_cast<int>(kind);
  if (kind == RowKind::heading) {
    if (role == Qt::DisplayRole) return tr8(t().chatUi.onlineDevices());
    return {};
  }
  if (kind == RowKind::conversation) {
    // Dereferenced without a null test: kindAt and conversationAt use the same bound, so a row of
    // this kind has a conversation. The same holds for deviceAt below.
    const ChatConversation& c = *conversationAt(row);
    switch (role) {
      case Qt::DisplayRole:
        return qs(c.title);
      case kIdRole:
        return qs(c.id);
      case kSubtitleRole:
        return qs(c.subtitle());
      case kTimeRole:
        // The current time is read at each call, so a row changes from "HH:mm" to "MM/dd" on the
        // first repaint after midnight.
        return formatConversationTime(c.updatedAt, QDateTime::currentDateTime());
      case kUnreadRole:
        return c.unread;
      case kSelectedRole:
        // The highlight follows the id given to setConversations, not the view's own selection, so
        // it stays with the conversation when the rows move.
        return _selectedId && *_selectedId == c.id;
      case kGroupRole:
        return c.type == ChatConversationType::group;
      case kAvatarRole: {
        const auto avatar = avatarForConversation(c, _nearby, _peerAvatars);
        return avatar ? QVariant(qs(*avatar)) : QVariant();
      }
      default:
        return {};
    }
  }
  const common::Device& d = *deviceAt(row);
  switch (role) {
    case Qt::DisplayRole:
      return qs(d.alias);
    case kIdRole:
      return qs(d.fingerprint);
    case kSubtitleRole:
      return d.ip ? qs(*d.ip) : tr8(t().chatUi.webRtc());
    case kSelectedRole:
      return false;
    case kGroupRole:
      // On device rows this role carries the row height, not a group flag: true makes sizeHint
      // return 60 and false 52.
      return !_denseDevices;  // contact rows are taller
    case kAvatarRole: {
      const auto avatar = deviceAvatar(d, _peerAvatars);
      return avatar ? QVariant(qs(*avatar)) : QVariant();
    }
    default:
      return {};
  }
}

void paintRoundAvatar(QPainter* painter, const QRect& rect, const QString& label,
                      const std::optional<std::string>& base64, QColor background,
                      QColor foreground, AvatarIcon fallback) {
  const DecodedAvatar decoded =
      base64 ? decodedAvatar(QString::fromStdString(*base64)) : DecodedAvatar{};
  // The radius comes from the width alone, so callers pass a square rectangle.
  const AvatarLook look{.radius = rect.width() / 2.0,
                        .backgroundColor = background,
                        .foregroundColor = foreground,
                        .fallbackIcon = fallback};
  paintDeviceAvatar(*painter, QRectF(rect).center(), look, decoded.hasBytes, decoded.picture,
                    label);
}

void ConversationListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  using RowKind = ConversationListModel::RowKind;
  const auto kind = static_cast<RowKind>(index.data(ConversationListModel::kKindRole).toInt());
  const QRect r = option.rect;
  // Each way out of paint needs the matching restore, including the early return for headings;
  // otherwise pen, font and brush would leak into the next row.
  painter->save();
  QFont base = option.font;
  if (kind == RowKind::heading) {
    base.setPixelSize(12);
    base.setWeight(QFont::DemiBold);
    painter->setFont(base);
    painter->setPen(_colors.textMuted);
    painter->drawText(r.adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignBottom,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
    return;
  }
  const bool selected = index.data(ConversationListModel::kSelectedRole).toBool();
  const bool hovered = option.state & QStyle::State_MouseOver;
  // Selection wins over hover. A factor below 100 makes lighter() darken, so hover is darker than
  // the selected colour on a dark theme and slightly lighter on a light one.
  if (selected)
    painter->fillRect(r, _colors.listItemSelected);
  else if (hovered)
    painter->fillRect(r, _colors.listItemSelected.lighter(_colors.isDark ? 80 : 104));

  const QString title = index.data(Qt::DisplayRole).toString();
  const QString subtitle = index.data(ConversationListModel::kSubtitleRole).toString();
  const QVariant avatar = index.data(ConversationListModel::kAvatarRole);
  const std::optional<std::string> image =
      avatar.isValid() ? std::optional<std::string>(avatar.toString().toStdString()) : std::nullopt;

  const bool conversation = kind == RowKind::conversation;
  // The kind has to be tested first, because kGroupRole means something else on device rows.
  const bool group = conversation && index.data(ConversationListModel::kGroupRole).toBool();
  const int radius = conversation ? 20 : 16;
  // The + 1 makes up for center() rounding down. In a 68 px row at y 0 the centre is 33, so the
  // avatar starts at 33 - 20 + 1 = 14 and leaves 14 px free above and below.
  const QRect avatarRect(r.left() + 14, r.center().y() - radius + 1, radius * 2, radius * 2);
  if (conversation)
    paintRoundAvatar(painter, avatarRect, group ? QString() : title, image, QColor(0xFF64748B),
                     QColor(Qt::white), group ? AvatarIcon::group : AvatarIcon::person);
  else
    paintRoundAvatar(painter, avatarRect, title, image, QColor(0xFFD1FAE5), QColor(0xFF065F46));

  const int textLeft = avatarRect.right() + 12;
  // In a 68 px row at y 0, the upper line covers y 10 to 33 and the lower one y 35 to 58.
  QRect top(textLeft, r.top() + 10, r.right() - 14 - textLeft, r.height() / 2 - 10);
  QRect bottom(textLeft, r.center().y() + 2, top.width(), r.height() / 2 - 10);

  QFont small = base;
  small.setPixelSize(12);
  if (conversation) {
    painter->setFont(small);
    const QString time = index.data(ConversationListModel::kTimeRole).toString();
    const int timeWidth = QFontMetrics(small).horizontalAdvance(time);
    painter->setPen(_colors.textMuted);
    painter->drawText(top, Qt::AlignRight | Qt::AlignVCenter, time);
    // Takes the time and an 8 px gap off the title's room, which is why the title is drawn after
    // the time: its elision depends on this width.
    top.setRight(top.right() - timeWidth - 8);
    const int unread = index.data(ConversationListModel::kUnreadRole).toInt();
    if (unread > 0) {
      const QString count = unreadBadgeText(unread, _narrowRows);
      // The pill is 18 px high with a 9 px corner radius, so the minimum width of 18 makes a
      // single digit sit in a circle.
      const int w = std::max(18, QFontMetrics(small).horizontalAdvance(count) + 10);
      const QRect pill(bottom.right() - w, bottom.center().y() - 9, w, 18);
      painter->setRenderHint(QPainter::Antialiasing);
      painter->setBrush(QColor::fromRgba(kShellBadge));
      painter->setPen(Qt::NoPen);
      painter->drawRoundedRect(pill, 9, 9);
      painter->setPen(Qt::white);
      painter->drawText(pill, Qt::AlignCenter, count);
      // The subtitle is elided 6 px before the pill, so it never runs under the count.
      bottom.setRight(pill.left() - 6);
    }
  }
  QFont titleFont = base;
  titleFont.setPixelSize(conversation ? 15 : 14);
  painter->setFont(titleFont);
  painter->setPen(_colors.textStrong);
  painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, top.width()));
  painter->setFont(small);
  painter->setPen(_colors.textMuted);
  painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(subtitle, Qt::ElideRight, bottom.width()));
  if (_narrowRows) painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), _colors.border);
  painter->restore();
}

QSize ConversationListDelegate::sizeHint(const QStyleOptionViewItem&,
                                         const QModelIndex& index) const {
  using RowKind = ConversationListModel::RowKind;
  const auto kind = static_cast<RowKind>(index.data(ConversationListModel::kKindRole).toInt());
  switch (kind) {
    case RowKind::conversation:
      return {0, kConversationRowHeight};
    case RowKind::heading:
      return {0, kHeadingRowHeight};
    case RowKind::device:
      return {0, index.data(ConversationListModel::kGroupRole).toBool() ? kDeviceRowHeight
                                                                        : kDenseDeviceRowHeight};
  }
  // Reached only if the role holds a value outside the enum.
  return {0, kConversationRowHeight};
}

}  // namespace zt::app
