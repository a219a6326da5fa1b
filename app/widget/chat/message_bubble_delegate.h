#pragma once
// Paints the rows of a MessageListModel: the paging row and both bubble variants (incoming at
// the start with the peer's avatar, outgoing at the end with the own avatar), the file row or
// media preview, the live transfer row and the meta line. No widget per message; geometry()
// tells the view where the controls of a row are.

#include <QColor>
#include <QHash>
#include <QRectF>
#include <QStyledItemDelegate>

namespace zt::app {

struct BubblePalette {
  QColor chatBackground;
  QColor bubbleOutgoing;
  QColor bubbleIncoming;
  QColor border;
  QColor textStrong;
  QColor textMuted;
  QColor primary;
  QColor failed;
  QColor avatarBackground;
  QColor avatarForeground;

  static BubblePalette light();
  static BubblePalette dark();
};

// Where the parts of one row lie, in the row's coordinates of the viewport.
struct BubbleGeometry {
  QRectF avatar;    // bounds of the avatar circle
  QRectF alias;     // group sender name, empty when not shown
  QRectF bubble;    // background; empty for media bodies
  QRectF body;      // text, file row or preview: the area that opens the target
  QRectF caption;   // media file name line
  QRectF progress;  // empty without a transfer
  QRectF cancel;    // empty unless the transfer can be cancelled
  QRectF info;      // empty unless the transfer is a group send's (its members' states)
  QRectF transferText;
  QRectF meta;
  int height = 0;
};

class MessageBubbleDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit MessageBubbleDelegate(QObject* parent = nullptr);

  void setBubblePalette(const BubblePalette& palette);
  // Rows are measured at this width (the view's viewport width).
  void setRowWidth(int width) { _rowWidth = width; }
  const BubblePalette& bubblePalette() const { return _palette; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  BubbleGeometry geometry(const QRect& rowRect, const QModelIndex& index) const;
  // Heights are kept per message and width; a changed row must be forgotten. Returns whether
  // its height differs from the kept one.
  bool forgetRow(const QModelIndex& index) const;
  void forgetAll() const;

 private:
  void paintPaging(QPainter& painter, const QRect& rect, const QModelIndex& index) const;

  BubblePalette _palette;
  int _rowWidth = 600;
  struct Measured {
    int width;
    int height;
  };
  mutable QHash<QString, Measured> _heights;
};

}  // namespace zt::app
