/*
 * Shows the message rows in a QListView and keeps scroll position and kept row heights in step
 * with the model. Setters pass data to the model, whose signals come back through the connections
 * made in the constructor: they drop kept heights, ask for a new layout and record an anchor
 * before older rows arrive, which doItemsLayout then applies. hitAt resolves mouse positions
 * against the delegate's geometry, and a press and release on the same part of a row can become a
 * request signal.
 */
#include "app/widget/chat/message_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/selection/file_path_helpers.h"
#include "app/widget/chat/chat_media_preview.h"
#include "app/widget/chat/message_bubble_delegate.h"

namespace zt::app {

namespace {

// The top counts as reached within this many pixels.
constexpr int kTopSlack = 4;
constexpr int kScrollAnimationMs = 180;

}  // namespace

MessageListView::MessageListView(QWidget* parent)
    : QListView(parent),
      _model(new MessageListModel(this)),
      _delegate(new MessageBubbleDelegate(this)) {
  setModel(_model);
  setItemDelegate(_delegate);
  setSelectionMode(QAbstractItemView::NoSelection);
  // kTopSlack and the anchor arithmetic in doItemsLayout count pixels, so the scroll bar has to
  // run in pixels, not rows.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  // Lays out all rows in one go; in batched mode the scroll bar's maximum could still be growing
  // when scrollToLatest and doItemsLayout read it.
  setLayoutMode(QListView::SinglePass);
  setUniformItemSizes(false);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  verticalScrollBar()->setSingleStep(24);
  setBubblePalette(BubblePalette::light());

  connect(_model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& first, const QModelIndex& last) {
            for (int row = first.row(); row <= last.row(); ++row) {
              const QModelIndex index = _model->index(row);
              // A new layout is asked for only when the height changed, so other updates of a row
              // cost just a repaint.
              if (_delegate->forgetRow(index)) emit _delegate->sizeHintChanged(index);
            }
          });
  connect(_model, &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this](const QModelIndex&, int first, int) {
            // Older messages enter at row 1; rows appended to a filled list start further down and
            // need no anchor. An anchor already set is kept, because until the layout runs the
            // scroll bar still shows the state before the first insert.
            if (first == 1 && _model->messageCount() > 0 && !_anchor) {
              _anchor = Anchor{verticalScrollBar()->value(), verticalScrollBar()->maximum()};
            }
          });
  connect(_model, &QAbstractItemModel::modelReset, this, [this] {
    _anchor.reset();
    _delegate->forgetAll();
    // A conversation shown afresh tries its failed previews again.
    MediaPreviewCache::instance().forgetFailures();
  });
  connect(&MediaPreviewCache::instance(), &MediaPreviewCache::entryChanged, this,
          [this](const QString& key) {
            // Does not stop at a match, since several messages can show the same file. update() is
            // called even at an unchanged height, because the preview may now look different.
            for (int row = 1; row <= _model->messageCount(); ++row) {
              const ChatMessage* m = _model->messageAt(row);
              if (!isMediaMessage(*m) || !m->filePath) continue;
              const QString mine = MediaPreviewCache::cacheKey(
                  guessFileType(m->content), QString::fromStdString(*m->filePath));
              if (mine != key) continue;
              const QModelIndex index = _model->index(row);
              if (_delegate->forgetRow(index)) emit _delegate->sizeHintChanged(index);
              update(index);
            }
          });
  connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] { reportTopReached(); });
}

void MessageListView::setMessages(ChatMessageList messages) {
  _model->setMessages(std::move(messages));
}

void MessageListView::setTransfers(std::map<std::string, TransferViewModel> transfers) {
  _model->setTransfers(std::move(transfers));
}

void MessageListView::setContext(MessageListContext context) {
  _model->setContext(std::move(context));
}

void MessageListView::setPagingRow(PagingRow row) {
  _model->setPagingRow(std::move(row));
}

void MessageListView::setBubblePalette(const BubblePalette& palette) {
  _delegate->setBubblePalette(palette);
  QPalette p = this->palette();
  p.setColor(QPalette::Base, palette.chatBackground);
  p.setColor(QPalette::Window, palette.chatBackground);
  setPalette(p);
  // A style sheet above the view takes its background from the style, not from this palette.
  setStyleSheet(QStringLiteral("QListView { background: %1; border: none; }")
                    .arg(palette.chatBackground.name()));
  viewport()->update();
}

void MessageListView::scrollToLatest(bool animate, int settleFrames) {
  QPointer<MessageListView> self(this);
  // Waits for the next turn of the event loop and then forces the pending layout, so maximum()
  // includes rows added just before the call. With settleFrames 3 there are three passes, and
  // those after the first jump without animation.
  QTimer::singleShot(0, this, [self, animate, settleFrames] {
    if (!self) return;
    self->executeDelayedItemsLayout();
    QScrollBar* bar = self->verticalScrollBar();
    if (animate) {
      auto* animation = new QPropertyAnimation(bar, "value", self);
      animation->setDuration(kScrollAnimationMs);
      animation->setEasingCurve(QEasingCurve::OutCubic);
      animation->setStartValue(bar->value());
      animation->setEndValue(bar->maximum());
      animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
      bar->setValue(bar->maximum());
    }
    if (settleFrames > 1) self->scrollToLatest(false, settleFrames - 1);
  });
}

bool MessageListView::isAtTop() const {
  // With a minimum of 0, offset 4 still counts as the top and 5 does not. A list shorter than the
  // viewport is at the top throughout.
  return verticalScrollBar()->value() <= verticalScrollBar()->minimum() + kTopSlack;
}

void MessageListView::reportTopReached() {
  // Can emit again for each scroll action made at the top, so the owner must expect more than one
  // request per page.
  if (_model->messageCount() > 0 && isAtTop()) emit loadOlderRequested();
}

void MessageListView::doItemsLayout() {
  QListView::doItemsLayout();
  if (_anchor) {
    // Older rows came in above: keep what was in view where it was.
    QScrollBar* bar = verticalScrollBar();
    // With value 100 and maximum 1000 before, a maximum of 1600 after the layout gives 700, so the
    // same messages stay in view. The anchor is then cleared, or the next layout would pull the
    // view back here.
    bar->setValue(_anchor->value + (bar->maximum() - _anchor->maximum));
    _anchor.reset();
  }
}

void MessageListView::resizeEvent(QResizeEvent* event) {
  // Set before the base call, which may measure rows, and again after it, since a scroll bar that
  // appears or goes changes the viewport's width.
  _delegate->setRowWidth(viewport()->width());
  QListView::resizeEvent(event);
  _delegate->setRowWidth(viewport()->width());
  scheduleDelayedItemsLayout();
}

MessageListView::Hit MessageListView::hitAt(const QPoint& pos, QModelIndex* out) const {
  const QModelIndex index = indexAt(pos);
  if (out) *out = index;
  const ChatMessage* message = _model->messageAt(index.row());
  if (!message) return Hit::none;
  const BubbleGeometry g = _delegate->geometry(visualRect(index), index);
  // Controls are tested before the body and get 4 pixels of tolerance. The isEmpty test is needed
  // because an absent control's empty rectangle would otherwise grow into a clickable area of 8 by
  // 8.
  if (!g.cancel.isEmpty() && g.cancel.adjusted(-4, -4, 4, 4).contains(pos)) return Hit::cancel;
  if (!g.info.isEmpty() && g.info.adjusted(-4, -4, 4, 4).contains(pos)) return Hit::info;
  const bool inBody = g.body.contains(pos) || g.bubble.contains(pos);
  if (!inBody) return Hit::none;
  if (message->kind != ChatMessageKind::file) return Hit::text;
  return canOpenMessageTarget(*message) ? Hit::open : Hit::none;
}

void MessageListView::mouseMoveEvent(QMouseEvent* event) {
  const Hit hit = hitAt(event->position().toPoint(), nullptr);
  viewport()->setCursor(hit == Hit::open || hit == Hit::cancel || hit == Hit::info
                            ? Qt::PointingHandCursor
                        : hit == Hit::text ? Qt::IBeamCursor
                                           : Qt::ArrowCursor);
  QListView::mouseMoveEvent(event);
}

void MessageListView::mousePressEvent(QMouseEvent* event) {
  _pressedHit =
      event->button() == Qt::LeftButton ? hitAt(event->position().toPoint(), &_pressed) : Hit::none;
  QListView::mousePressEvent(event);
}

void MessageListView::mouseReleaseEvent(QMouseEvent* event) {
  QModelIndex index;
  const Hit hit =
      event->button() == Qt::LeftButton ? hitAt(event->position().toPoint(), &index) : Hit::none;
  // A click counts only when released on the same part and row where it began, so moving off a
  // control before release drops it.
  const bool same = hit == _pressedHit && index == _pressed;
  _pressedHit = Hit::none;
  QListView::mouseReleaseEvent(event);
  if (!same) return;
  const ChatMessage* message = _model->messageAt(index.row());
  if (!message) return;
  if (hit == Hit::cancel) {
    const auto transfer = _model->transferAt(index.row());
    // Looked up anew, as the transfer may have ended since the button was pressed.
    if (!transfer || !transfer->canCancel) return;
    const QString id = QString::fromStdString(transfer->sessionId);
    if (transfer->group) {
      emit cancelGroupTransferRequested(id);
    } else if (transfer->outgoing) {
      emit cancelSendRequested(id);
    } else {
      emit cancelReceiveRequested(id);
    }
  } else if (hit == Hit::info) {
    if (const auto transfer = _model->transferAt(index.row()); transfer && transfer->group)
      emit groupTransferDetailsRequested(QString::fromStdString(transfer->sessionId));
  } else if (hit == Hit::open) {
    if (const auto target = openTargetFor(*message)) {
      emit openFolderRequested(QString::fromStdString(target->folder),
                               QString::fromStdString(target->selectFileName));
    }
  }
}

void MessageListView::contextMenuEvent(QContextMenuEvent* event) {
  QModelIndex index;
  if (hitAt(event->pos(), &index) != Hit::text) return;
  // Read before the menu opens, because exec() runs its own event loop in which the rows may
  // change.
  const QString content = index.data(MessageListModel::ContentRole).toString();
  QMenu menu(this);
  QAction* copy = menu.addAction(QString::fromUtf8(t().general.copy()));
  QPointer<MessageListView> self(this);
  if (menu.exec(event->globalPos()) != copy || !self) return;
  QApplication::clipboard()->setText(content);
  emit textCopied(content);
}

void MessageListView::wheelEvent(QWheelEvent* event) {
  QListView::wheelEvent(event);
  // Checked after the base class has scrolled. At the top an upward turn no longer moves the bar
  // but still lands here, so the user can ask again.
  if (event->angleDelta().y() > 0 || event->pixelDelta().y() > 0) reportTopReached();
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
  QListView::keyPressEvent(event);
  if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_Home ||
      event->key() == Qt::Key_Up) {
    reportTopReached();
  }
}

}  // namespace zt::app
