/*
 * Measures and paints the rows of the message list. geometry() computes the rectangles of a row;
 * sizeHint() takes its height from there and paint() draws into the same rectangles, so a change
 * of layout belongs in geometry(). An empty rectangle means that the part is absent, and paint()
 * skips it. Heights are kept in _heights by message id together with the width they were measured
 * for, so after a change to a message's content its entry has to be dropped with forgetRow() or
 * forgetAll(). Rows that are not messages bypass all this with a fixed height.
 */
#include "app/widget/chat/message_bubble_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "app/model/chat/chat_enums.h"
#include "app/provider/selection/file_path_helpers.h"
#include "app/widget/chat/chat_media_preview.h"
#include "app/widget/chat/device_avatar.h"
#include "app/widget/chat/message_list_model.h"
#include "app/widget/custom_progress_bar.h"

namespace zt::app {

namespace {

constexpr int kRowPaddingX = 16;
constexpr int kRowPaddingY = 6;
constexpr double kAvatarRadius = 16;
constexpr int kAvatarGap = 8;
constexpr int kBubblePaddingX = 12;
constexpr int kBubblePaddingY = 8;
constexpr double kBubbleRadius = 10;
constexpr int kMaxColumnWidth = 520;
constexpr int kBodyPixelSize = 14;
constexpr int kSmallPixelSize = 12;
constexpr int kFileRowWidth = 220;
constexpr int kFileIconSize = 32;
constexpr int kCaptionWidth = 220;
constexpr int kProgressWidth = 185;
constexpr double kProgressRadius = 4;
constexpr int kCancelSize = 18;
constexpr int kPagingRowHeight = 34;
constexpr int kRingSize = 14;

using Role = MessageListModel::Role;

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// Built on the first call and then kept, so measuring and painting use the same font. QApplication
// must exist by then.
const QFont& bodyFont() {
  static const QFont font = pixelFont(kBodyPixelSize);
  return font;
}
const QFont& smallFont() {
  static const QFont font = pixelFont(kSmallPixelSize);
  return font;
}
const QFont& aliasFont() {
  static const QFont font = pixelFont(kSmallPixelSize, QFont::Medium);
  return font;
}

// Breaks between words; a word longer than the line (a link, a hash) is broken anywhere.
// Returns the flags and the size of the text laid out with them.
std::pair<int, QRectF> layoutText(const QString& text, double width) {
  const QFontMetricsF metrics(bodyFont());
  // The height of 1e6 stands for no limit. Word wrapping leaves an overlong word sticking out,
  // which shows as a width beyond the one asked for; the 0.5 absorbs rounding.
  const QRectF words = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
  if (words.width() <= width + 0.5) return {Qt::TextWordWrap, words};
  return {Qt::TextWrapAnywhere,
          metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWrapAnywhere, text)};
}

// Each text reads in the direction of its own letters (an Arabic message right to left, a
// size or a time left to right) whatever the window's direction: a paragraph then lines up
// at its own start.
int ownDirection(const QString& text) {
  return text.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
}

// A one-line text keeps the edge the row gives it.
int inPlace(const QString& text) {
  // Without AlignAbsolute Qt would swap left and right alignment for a text that is forced right
  // to left.
  return ownDirection(text) | Qt::AlignAbsolute;
}

// Repeats the choice of wrapping that geometry() made, since the drawing must break lines as the
// measuring did.
int textFlags(const QString& text, double width) {
  return layoutText(text, width).first | ownDirection(text);
}

// The style's icons, drawn once per kind and scale: looking them up per row reads and decodes
// the theme's files again.
QPixmap fileIcon(bool folder, qreal scale) {
  static QHash<QString, QPixmap> icons;
  // The scale is part of the key because a pixmap made for one screen density would be blurred or
  // oversized in detail on another; a folder at scale 2 has the key 1@2.
  const QString key = QString::number(folder) + QLatin1Char('@') + QString::number(scale);
  if (const auto found = icons.constFind(key); found != icons.cend()) return *found;
  const QIcon icon =
      QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  QPixmap pixmap = icon.pixmap(QSize(kFileIconSize, kFileIconSize), scale);
  icons.insert(key, pixmap);
  return pixmap;
}

bool isMessageRow(const QModelIndex& index) {
  return index.data(Role::RowKindRole).toInt() ==
         static_cast<int>(MessageListModel::RowKind::message);
}

common::FileType mediaType(const QModelIndex& index) {
  return guessFileType(index.data(Role::ContentRole).toString().toStdString());
}

// The progress bar and the controls after it (cancel, then a group send's details).
double transferRowWidth(const QModelIndex& index) {
  // The result is 185 for the bar alone, 211 with one control and 237 with both. The gaps of 8
  // must match those with which geometry() places the controls.
  double width = kProgressWidth;
  if (index.data(MessageListModel::CanCancelRole).toBool()) width += 8.0 + kCancelSize;
  if (index.data(MessageListModel::HasGroupDetailsRole).toBool()) width += 8.0 + kCancelSize;
  return width;
}

void paintCloseMark(QPainter& painter, const QRectF& rect, const QColor& color, double width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  // Insets each side by 30 percent, so a 16 pixel rectangle holds a cross 6.4 pixels wide.
  const QRectF inner = rect.adjusted(rect.width() * 0.3, rect.height() * 0.3, -rect.width() * 0.3,
                                     -rect.height() * 0.3);
  painter.drawLine(inner.topLeft(), inner.bottomRight());
  painter.drawLine(inner.topRight(), inner.bottomLeft());
  painter.restore();
}

}  // namespace

BubblePalette BubblePalette::light() {
  // Designated initialisers have to follow the member order of the struct. The border is black at
  // alpha 28 of 255, about 11 percent, so it darkens whatever lies beneath it.
  return {.chatBackground = QColor(0xF5, 0xF5, 0xF5),
          .bubbleOutgoing = QColor(0x95, 0xEC, 0x69),
          .bubbleIncoming = QColor(0xFF, 0xFF, 0xFF),
          .border = QColor(0, 0, 0, 28),
          .textStrong = QColor(0x1F, 0x23, 0x29),
          .textMuted = QColor(0x80, 0x86, 0x8F),
          .primary = QColor(0x07, 0xC1, 0x60),
          .failed = QColor(0xE5, 0x39, 0x35),
          .avatarBackground = QColor(0xDD, 0xE1, 0xE6),
          .avatarForeground = QColor(0x4A, 0x50, 0x58)};
}

BubblePalette BubblePalette::dark() {
  // The border is white here with the same low alpha, which lightens a dark bubble as the light
  // palette's border darkens a light one.
  return {.chatBackground = QColor(0x11, 0x11, 0x11),
          .bubbleOutgoing = QColor(0x2F, 0x7A, 0x47),
          .bubbleIncoming = QColor(0x2C, 0x2C, 0x2C),
          .border = QColor(255, 255, 255, 28),
          .textStrong = QColor(0xE8, 0xEA, 0xED),
          .textMuted = QColor(0x9A, 0xA0, 0xA6),
          .primary = QColor(0x07, 0xC1, 0x60),
          .failed = QColor(0xEF, 0x53, 0x50),
          .avatarBackground = QColor(0x3A, 0x3F, 0x45),
          .avatarForeground = QColor(0xD0, 0xD4, 0xD9)};
}

MessageBubbleDelegate::MessageBubbleDelegate(QObject* parent)
    : QStyledItemDelegate(parent), _palette(BubblePalette::light()) {}

// Colours do not enter the measuring, so the stored heights stay valid. No repaint is requested
// here; that is left to the caller.
void MessageBubbleDelegate::setBubblePalette(const BubblePalette& palette) {
  _palette = palette;
}

// Drops the stored height and measures the row again at once. The result is true when the height
// changed, which tells the caller that the rows need a new layout and not just a repaint. A row
// that was never measured gives false.
bool MessageBubbleDelegate::forgetRow(const QModelIndex& index) const {
  const QString id = index.data(Role::MessageIdRole).toString();
  const auto found = _heights.constFind(id);
  if (found == _heights.cend()) return false;
  // Copied, because remove() invalidates the iterator.
  const Measured old = *found;
  _heights.remove(id);
  return sizeHint(QStyleOptionViewItem(), index).height() != old.height;
}

// Not needed for a change of width, since sizeHint() compares the stored width itself.
void MessageBubbleDelegate::forgetAll() const {
  _heights.clear();
}

// Works from the top down: avatar, alias, content, caption, transfer block, meta line, and the
// total height last. It reads the left, right, top and width of rowRect but not its height, which
// lets sizeHint() pass a rectangle of height 0.
BubbleGeometry MessageBubbleDelegate::geometry(const QRect& rowRect,
                                               const QModelIndex& index) const {
  BubbleGeometry g;
  if (!isMessageRow(index)) {
    g.height = kPagingRowHeight;
    return g;
  }
  const bool outgoing = index.data(Role::OutgoingRole).toBool();
  const auto kind = static_cast<ChatMessageKind>(index.data(Role::KindRole).toInt());
  const bool media = index.data(Role::IsMediaRole).toBool();
  const bool transfer = index.data(Role::HasTransferRole).toBool();
  const QFontMetricsF bodyMetrics(bodyFont());
  const QFontMetricsF smallMetrics(smallFont());

  const double avatarSide = 2 * kAvatarRadius;
  const double top = rowRect.top() + kRowPaddingY;
  // Room for an avatar is taken off on both sides, so incoming and outgoing columns have the same
  // limit. A row of 600 gives (600 - 32 - 80) * 0.8 = 390.4; from 762 on the cap of 520 holds, and
  // very narrow rows stop at 120.
  const double maxColumn =
      std::clamp((rowRect.width() - 2 * kRowPaddingX - 2 * (avatarSide + kAvatarGap)) * 0.8, 120.0,
                 static_cast<double>(kMaxColumnWidth));
  g.avatar = outgoing
                 ? QRectF(rowRect.right() - kRowPaddingX - avatarSide, top, avatarSide, avatarSide)
                 : QRectF(rowRect.left() + kRowPaddingX, top, avatarSide, avatarSide);
  // Items of the column start here (incoming) or end here (outgoing).
  const double edge = outgoing ? g.avatar.left() - kAvatarGap : g.avatar.right() + kAvatarGap;
  auto place = [&](double width, double y, double height) {
    return outgoing ? QRectF(edge - width, y, width, height) : QRectF(edge, y, width, height);
  };

  double y = top;
  const QString alias = index.data(Role::SenderAliasRole).toString();
  if (!outgoing && !alias.isEmpty() && index.data(Role::IsGroupRole).toBool()) {
    const double width = std::min(maxColumn, QFontMetricsF(aliasFont()).horizontalAdvance(alias));
    g.alias = place(width, y, smallMetrics.height());
    y = g.alias.bottom() + 2;
  }

  const double pad = media ? 0 : 1;  // media stands bare
  // For a column of 390.4 this leaves 366.4 inside a bubble, and the full 390.4 for media.
  const double innerMax = maxColumn - pad * 2 * kBubblePaddingX;
  QSizeF content;
  if (kind != ChatMessageKind::file) {
    const QString text = index.data(Role::ContentRole).toString();
    const QRectF measured = layoutText(text, innerMax).second;
    // At least 8 wide, so an empty text still gets a bubble. Rounding up keeps the drawing from
    // having less room than the text was measured to need.
    content = QSizeF(std::ceil(std::max(measured.width(), 8.0)), std::ceil(measured.height()));
  } else if (media) {
    // The size may depend on the cache entry, so a height stored before the entry changed remains
    // until forgetRow() is called for the row.
    const auto entry = MediaPreviewCache::instance().peek(
        MediaPreviewCache::cacheKey(mediaType(index), index.data(Role::FilePathRole).toString()));
    content = mediaPreviewSizeFor(entry, index.data(Role::AspectRatioRole).toDouble());
  } else {
    // Room for both text lines is reserved even when there is no size text; paint() then centres
    // the single line.
    content =
        QSizeF(std::min<double>(kFileRowWidth, innerMax),
               std::max<double>(kFileIconSize, bodyMetrics.height() + 2 + smallMetrics.height()));
  }
  double innerWidth = content.width();
  double innerHeight = content.height();
  if (media) innerHeight += 4 + smallMetrics.height();  // the caption
  double transferTop = 0;
  if (transfer) {
    const double row = std::max<double>(kCancelSize, kProgressBarMinHeight);
    const double textWidth =
        smallMetrics.horizontalAdvance(index.data(Role::TransferTextRole).toString());
    innerWidth = std::max({innerWidth, transferRowWidth(index), textWidth});
    // A long status text may widen the bubble up to the column limit but not past it. Content that
    // is already wider than the limit keeps its width.
    innerWidth = std::min(innerWidth, std::max(innerMax, content.width()));
    // Relative to the top of the inner area, and taken before innerHeight grows by the transfer
    // block itself.
    transferTop = innerHeight + 8;
    innerHeight = transferTop + row + 4 + smallMetrics.height();
  }

  const double bubbleWidth = innerWidth + pad * 2 * kBubblePaddingX;
  const double bubbleHeight = innerHeight + pad * 2 * kBubblePaddingY;
  const QRectF column = place(bubbleWidth, y, bubbleHeight);
  // Media leaves the bubble empty, so paint() draws no background or border for it.
  if (!media) g.bubble = column;
  const QRectF inner = column.adjusted(pad * kBubblePaddingX, pad * kBubblePaddingY,
                                       -pad * kBubblePaddingX, -pad * kBubblePaddingY);
  // Content sits on the message's side of the column.
  const double contentLeft = outgoing ? inner.right() - content.width() : inner.left();
  g.body = QRectF(contentLeft, inner.top(), content.width(), content.height());
  if (media) {
    const double width = std::min<double>(
        kCaptionWidth, smallMetrics.horizontalAdvance(index.data(Role::ContentRole).toString()));
    g.caption = QRectF(outgoing ? inner.right() - width : inner.left(), g.body.bottom() + 4, width,
                       smallMetrics.height());
  }
  if (transfer) {
    // The row is as tall as the higher of the bar and the controls, and each of them is centred in
    // it.
    const double rowTop = inner.top() + transferTop;
    const double row = std::max<double>(kCancelSize, kProgressBarMinHeight);
    const bool cancel = index.data(Role::CanCancelRole).toBool();
    const double rowWidth = transferRowWidth(index);
    const double rowLeft = outgoing ? inner.right() - rowWidth : inner.left();
    g.progress = QRectF(rowLeft, rowTop + (row - kProgressBarMinHeight) / 2, kProgressWidth,
                        kProgressBarMinHeight);
    // Moves right past each control that is present, so the details control takes the place of a
    // missing cancel. Incoming in a bubble at 56, the bar spans 68 to 253, cancel 261 to 279 and
    // details 287 to 305.
    double next = g.progress.right() + 8;
    if (cancel) {
      g.cancel = QRectF(next, rowTop + (row - kCancelSize) / 2, kCancelSize, kCancelSize);
      next = g.cancel.right() + 8;
    }
    if (index.data(Role::HasGroupDetailsRole).toBool())
      g.info = QRectF(next, rowTop + (row - kCancelSize) / 2, kCancelSize, kCancelSize);
    const double textWidth =
        std::min(inner.width(),
                 smallMetrics.horizontalAdvance(index.data(Role::TransferTextRole).toString()));
    g.transferText = QRectF(outgoing ? inner.right() - textWidth : inner.left(), rowTop + row + 4,
                            textWidth, smallMetrics.height());
  }
  const QString meta = index.data(Role::MetaTextRole).toString();
  const double metaWidth = std::min(maxColumn, smallMetrics.horizontalAdvance(meta));
  g.meta = place(metaWidth, column.bottom() + 4, smallMetrics.height());
  // The avatar sets a lower bound of 6 + 32 + 6 = 44, so a short message does not cut it off.
  // Rounding up keeps a fraction of the last line from being lost.
  g.height = static_cast<int>(
      std::ceil(std::max(g.meta.bottom(), g.avatar.bottom()) + kRowPaddingY - rowRect.top()));
  return g;
}

QSize MessageBubbleDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  (void)option;  // list views hand no row width here
  const int width = _rowWidth;
  if (!isMessageRow(index)) return {width, kPagingRowHeight};
  const QString id = index.data(Role::MessageIdRole).toString();
  // A height measured for another width counts as a miss and is overwritten below. Two messages
  // with the same id would share one entry, so ids must be unique.
  if (const auto found = _heights.constFind(id);
      found != _heights.cend() && found->width == width) {
    return {width, found->height};
  }
  const int height = geometry(QRect(0, 0, width, 0), index).height;
  _heights.insert(id, {width, height});
  return {width, height};
}

// Changes font, pen and render hint without saving them; paint() does the save and restore around
// the call.
void MessageBubbleDelegate::paintPaging(QPainter& painter, const QRect& rect,
                                        const QModelIndex& index) const {
  const QString text = index.data(Role::ContentRole).toString();
  const bool busy = index.data(Role::PagingBusyRole).toBool();
  painter.setFont(smallFont());
  const double textWidth = QFontMetricsF(smallFont()).horizontalAdvance(text);
  // The ring and its gap add 14 + 8 = 22 while busy, so that ring and text are centred as one
  // group.
  const double total = textWidth + (busy ? kRingSize + 8 : 0);
  double x = rect.center().x() - total / 2;
  if (busy) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_palette.primary, 2));
    const QRectF ring(x, rect.center().y() - kRingSize / 2.0, kRingSize, kRingSize);
    // Qt counts angles in sixteenths of a degree: this starts at twelve o'clock and runs clockwise
    // over three quarters. The inset of 1 keeps the 2 pixel pen inside the ring's square.
    painter.drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
    x += kRingSize + 8;
  }
  painter.setPen(_palette.textMuted);
  painter.drawText(QRectF(x, rect.top(), textWidth + 1, rect.height()),
                   Qt::AlignVCenter | inPlace(text), text);
}

// Does not call the base class, so no selection, hover or focus look is drawn. The height of
// option.rect fits the content if its width equals the _rowWidth that sizeHint() measured with.
void MessageBubbleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  painter->save();
  // Bubbles keep their sides in a right-to-left window too; only the texts follow their
  // letters.
  painter->setLayoutDirection(Qt::LeftToRight);
  if (!isMessageRow(index)) {
    paintPaging(*painter, option.rect, index);
    painter->restore();
    return;
  }
  const BubbleGeometry g = geometry(option.rect, index);
  const bool outgoing = index.data(Role::OutgoingRole).toBool();
  const auto kind = static_cast<ChatMessageKind>(index.data(Role::KindRole).toInt());
  const auto delivery = static_cast<ChatMessageDelivery>(index.data(Role::DeliveryRole).toInt());
  const bool media = index.data(Role::IsMediaRole).toBool();
  const QString content = index.data(Role::ContentRole).toString();
  painter->setRenderHint(QPainter::Antialiasing);

  // Avatar.
  AvatarLook look{.radius = kAvatarRadius,
                  .backgroundColor = _palette.avatarBackground,
                  .foregroundColor = _palette.avatarForeground,
                  .fallbackIcon = outgoing ? AvatarIcon::personOutline
                                  : index.data(Role::IsGroupRole).toBool() ? AvatarIcon::group
                                                                           : AvatarIcon::person};
  const DecodedAvatar avatar = decodedAvatar(index.data(Role::AvatarRole).toString());
  // Outgoing rows pass no name, so without avatar bytes they show the outlined person and not a
  // letter.
  paintDeviceAvatar(*painter, g.avatar.center(), look, avatar.hasBytes, avatar.picture,
                    outgoing ? QString() : index.data(Role::SenderAliasRole).toString());

  if (!g.alias.isEmpty()) {
    painter->setFont(aliasFont());
    painter->setPen(_palette.textMuted);
    const QString alias = index.data(Role::SenderAliasRole).toString();
    painter->drawText(
        g.alias, Qt::AlignLeft | Qt::AlignVCenter | inPlace(alias),
        QFontMetricsF(aliasFont()).elidedText(alias, Qt::ElideRight, g.alias.width()));
  }

  if (!g.bubble.isEmpty()) {
    painter->setPen(QPen(_palette.border, 1));
    painter->setBrush(outgoing ? _palette.bubbleOutgoing : _palette.bubbleIncoming);
    // The 1 pixel pen is centred on the outline, so the half pixel inset keeps the border inside
    // the bubble and sharp on the straight edges.
    painter->drawRoundedRect(g.bubble.adjusted(0.5, 0.5, -0.5, -0.5), kBubbleRadius, kBubbleRadius);
  }

  if (kind != ChatMessageKind::file) {
    painter->setFont(bodyFont());
    painter->setPen(_palette.textStrong);
    painter->drawText(g.body, textFlags(content, g.body.width()), content);
  } else if (media) {
    const common::FileType type = mediaType(index);
    // Painting calls request() where geometry() calls peek(). Both use the same type and path, so
    // the picture drawn belongs to the size measured.
    const auto entry =
        MediaPreviewCache::instance().request(type, index.data(Role::FilePathRole).toString());
    paintMediaPreview(*painter, g.body, entry, type);
    painter->setFont(smallFont());
    painter->setPen(_palette.textMuted);
    painter->drawText(
        g.caption, (outgoing ? Qt::AlignRight : Qt::AlignLeft) | inPlace(content),
        QFontMetricsF(smallFont()).elidedText(content, Qt::ElideRight, kCaptionWidth));
  } else {
    const bool folder = index.data(Role::IsFolderRole).toBool();
    const QRectF iconRect(g.body.left(), g.body.top() + (g.body.height() - kFileIconSize) / 2,
                          kFileIconSize, kFileIconSize);
    painter->drawPixmap(iconRect.topLeft(),
                        fileIcon(folder, painter->device()->devicePixelRatioF()));
    const bool failed = delivery == ChatMessageDelivery::failed;
    const double textLeft = iconRect.right() + 10;
    // Keeps 20 pixels free for the failure mark: 16 for the cross and 4 between it and the text.
    const double textRight = g.body.right() - (failed ? 20 : 0);
    const QFontMetricsF bodyMetrics(bodyFont());
    const QFontMetricsF smallMetrics(smallFont());
    const QString size = index.data(Role::FileSizeTextRole).toString();
    // Counts just the lines that exist, so a name without a size sits in the middle, level with
    // the icon.
    const double linesHeight =
        bodyMetrics.height() + (size.isEmpty() ? 0 : 2 + smallMetrics.height());
    const double linesTop = g.body.top() + (g.body.height() - linesHeight) / 2;
    painter->setFont(bodyFont());
    painter->setPen(_palette.textStrong);
    // Elided in the middle, so the start of a long file name and its extension both stay visible.
    painter->drawText(QRectF(textLeft, linesTop, textRight - textLeft, bodyMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | inPlace(content),
                      bodyMetrics.elidedText(content, Qt::ElideMiddle, textRight - textLeft));
    if (!size.isEmpty()) {
      painter->setFont(smallFont());
      painter->setPen(_palette.textMuted);
      painter->drawText(QRectF(textLeft, linesTop + bodyMetrics.height() + 2, textRight - textLeft,
                               smallMetrics.height()),
                        Qt::AlignLeft | Qt::AlignVCenter | inPlace(size), size);
    }
    if (failed) {
      paintCloseMark(*painter, QRectF(g.body.right() - 16, g.body.center().y() - 8, 16, 16),
                     _palette.failed, 2);
    }
  }

  // The progress rectangle is set for rows with a transfer, and geometry() sets cancel, info and
  // the transfer text in that same case, so one test covers the block.
  if (!g.progress.isEmpty()) {
    QColor track = _palette.textMuted;
    track.setAlphaF(0.25);
    paintCustomProgressBar(*painter, g.progress, index.data(Role::ProgressRole).toDouble(),
                           kProgressRadius, _palette.primary, track);
    if (!g.cancel.isEmpty()) {
      painter->setPen(Qt::NoPen);
      QColor disc = _palette.textMuted;
      disc.setAlphaF(0.2);
      painter->setBrush(disc);
      painter->drawEllipse(g.cancel);
      paintCloseMark(*painter, g.cancel, _palette.textStrong, 1.6);
    }
    if (!g.info.isEmpty()) {
      // An "i" in a ring: the members' states.
      painter->setPen(QPen(_palette.textStrong, 1.4));
      painter->setBrush(Qt::NoBrush);
      // The inset keeps the 1.4 pixel pen within the 18 pixel square.
      painter->drawEllipse(g.info.adjusted(1, 1, -1, -1));
      const QPointF c = g.info.center();
      // The stem runs from 1 above the centre to 4 below it, and the dot drawn next sits 4 above,
      // which leaves a gap between them.
      painter->drawLine(QPointF(c.x(), c.y() - 1), QPointF(c.x(), c.y() + 4));
      painter->setBrush(_palette.textStrong);
      painter->setPen(Qt::NoPen);
      painter->drawEllipse(QPointF(c.x(), c.y() - 4), 1.1, 1.1);
    }
    painter->setFont(smallFont());
    painter->setPen(_palette.textMuted);
    const QString transferText = index.data(Role::TransferTextRole).toString();
    painter->drawText(g.transferText,
                      (outgoing ? Qt::AlignRight : Qt::AlignLeft) | inPlace(transferText),
                      transferText);
  }

  painter->setFont(smallFont());
  painter->setPen(_palette.textMuted);
  const QString meta = index.data(Role::MetaTextRole).toString();
  // Lies below the bubble, on the background of the list, and ends at the bubble's right edge for
  // outgoing messages.
  painter->drawText(g.meta, (outgoing ? Qt::AlignRight : Qt::AlignLeft) | inPlace(meta), meta);
  painter->restore();
}

}  // namespace zt::app
