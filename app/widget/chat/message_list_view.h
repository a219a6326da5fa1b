#pragma once
// The message list of a conversation: a list view over MessageListModel painted by
// MessageBubbleDelegate, so thousands of messages cost one row's paint each, not a widget.
// It turns clicks into requests (open, cancel, copy) and keeps the visible message in place
// when an older page is prepended; the owner decides what the requests do.

#include <QListView>
#include <map>
#include <string>

#include "app/widget/chat/message_list_model.h"

namespace zt::app {

class MessageBubbleDelegate;
struct BubblePalette;

class MessageListView : public QListView {
  Q_OBJECT
 public:
  explicit MessageListView(QWidget* parent = nullptr);

  void setMessages(ChatMessageList messages);
  void setTransfers(std::map<std::string, TransferViewModel> transfers);
  void setContext(MessageListContext context);
  void setPagingRow(PagingRow row);
  void setBubblePalette(const BubblePalette& palette);

  // Moves to the newest message once the list is laid out, again on each of settleFrames
  // following turns of the event loop while the list still grows.
  void scrollToLatest(bool animate, int settleFrames = 1);
  bool isAtTop() const;

  MessageListModel* messageModel() const { return _model; }
  MessageBubbleDelegate* bubbleDelegate() const { return _delegate; }

 signals:
  // The folder to open and the file in it to select ("" for the folder itself).
  void openFolderRequested(const QString& folder, const QString& selectFileName);
  void cancelSendRequested(const QString& sessionId);
  void cancelReceiveRequested(const QString& sessionId);
  void cancelGroupTransferRequested(const QString& sessionId);
  // The members' states of a group send (its info control).
  void groupTransferDetailsRequested(const QString& aggregateId);
  void textCopied(const QString& text);  // already on the clipboard
  // The user scrolled to (or pulled past) the top.
  void loadOlderRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void doItemsLayout() override;

 private:
  enum class Hit { none, open, cancel, info, text };
  Hit hitAt(const QPoint& pos, QModelIndex* index) const;
  void reportTopReached();

  MessageListModel* _model;
  MessageBubbleDelegate* _delegate;
  // Set while an older page is coming in: the offset and extent to keep the view in place.
  struct Anchor {
    int value;
    int maximum;
  };
  std::optional<Anchor> _anchor;
  QModelIndex _pressed;
  Hit _pressedHit = Hit::none;
};

}  // namespace zt::app
