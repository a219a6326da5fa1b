/*
 * Shows a remote screen share in two sizes: a preview card within the call views and a full viewer
 * page opened from it. Both draw from the same frame sink, which the preview hands on to the page.
 * The one-to-one previews open the viewer from a tap on the card, the group ones from a button.
 * The page remembers the session or room it was opened for; each update checks the call state
 * against that and closes the page once the share is over.
 */
#include "app/widget/call/screen_share_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/widget/call/call_ui_support.h"
#include "app/widget/call/video_frame_view.h"

namespace zt::app {

namespace {

constexpr int kFloatingPreviewHeight = 200;
constexpr int kMobilePreviewHeight = 180;
constexpr int kDirectRadius = 10;
constexpr int kGroupRadius = 18;
constexpr int kViewerEdge = 10;
constexpr int kViewerHintBottom = 16;
// A press that moves less than this is a tap, not a drag.
constexpr int kTapSlop = 4;

const char* kPillStyle =
    "color: white; background: rgba(0,0,0,150); border-radius: 10px; padding: 3px 9px;";

// Statuses other than these three count as a call still under way, ringing included.
bool finishedCallStatus(CallStatus s) {
  return s == CallStatus::declined || s == CallStatus::ended || s == CallStatus::failed;
}

}  // namespace

// A group viewer stays while its room is known and live and a remote screen is present. A
// one-to-one viewer stays while the active session is the one it was opened for and has not
// finished. A missing id closes the page in either mode.
bool screenShareViewerShouldClose(ScreenShareViewerMode mode,
                                  const std::optional<std::string>& sessionId,
                                  const std::optional<std::string>& roomId,
                                  const ScreenShareViewerInputs& in) {
  if (mode == ScreenShareViewerMode::groupCall) {
    if (!roomId) return true;
    const GroupCallRoomState* room = in.group.roomsById.find(*roomId);
    return !room || !room->isLive() || !in.groupHasRemoteScreen;
  }
  const auto& s = in.call.activeSession;
  // Either sign of a share is enough: with remoteScreenSharing false but callHasRemoteScreen true
  // the page stays open, and it closes when both are false.
  const bool keep = s && sessionId && *sessionId == s->sessionId &&
                    !finishedCallStatus(s->status) &&
                    (s->remoteScreenSharing || in.callHasRemoteScreen);
  return !keep;
}

ScreenShareViewerPage::ScreenShareViewerPage(platform::qt::VideoFrameSink* renderer,
                                             std::string alias, ScreenShareViewerMode mode,
                                             std::optional<std::string> sessionId,
                                             std::optional<std::string> roomId, QWidget* parent,
                                             ScreenShareViewerForm form)
    : QWidget(parent), _mode(mode), _sessionId(std::move(sessionId)), _roomId(std::move(roomId)) {
  // The page deletes itself once closed, so holders of a pointer to it must expect it to vanish.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(form == ScreenShareViewerForm::desktop
                    ? QStringLiteral("screenShareViewerPage")
                    : QStringLiteral("mobileScreenShareViewerPage"));
  // The fill uses the palette's Window colour, so this flag and the black palette below work only
  // together.
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);
  const bool zh = callUiInChinese();

  _video = new VideoFrameView(this);
  _video->setSink(renderer);
  _video->setMaximumZoom(kViewerMaxZoom);

  _bar = new QWidget(this);
  auto* bar = new QHBoxLayout(_bar);
  bar->setContentsMargins(0, 0, 0, 0);
  _back = new QToolButton(_bar);
  _back->setText(QStringLiteral("←"));
  _back->setAutoRaise(true);
  _back->setStyleSheet(QStringLiteral(
      "QToolButton { color: white; background: transparent; border: none; font-size: 20px; }"));
  _title = new QLabel(_bar);
  _title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  const QString title = qs(alias) + qs(zh ? " 屏幕共享" : " screen share");
  _title->setText(title);
  _title->setToolTip(title);
  bar->addWidget(_back);
  bar->addWidget(_title, 1);

  _hint = new QLabel(this);
  _hint->setStyleSheet(
      QStringLiteral("color: rgba(255,255,255,178); background: transparent; font-size: 11px;"));
  _hint->setText(form == ScreenShareViewerForm::desktop
                     ? qs(zh ? "双指或滚轮可缩放" : "Pinch or scroll to zoom")
                     : qs(zh ? "双指可缩放" : "Pinch to zoom"));
  connect(_back, &QToolButton::clicked, this, &ScreenShareViewerPage::pop);
}

// Places the children by hand, since the bar and the hint lie over the video, which takes the
// whole page.
void ScreenShareViewerPage::resizeEvent(QResizeEvent*) {
  _video->setGeometry(rect());
  _bar->setGeometry(kViewerEdge, kViewerEdge, width() - 2 * kViewerEdge, _bar->sizeHint().height());
  // One line, cut with an ellipsis.
  const int room = std::max(0, _bar->width() - _back->sizeHint().width() - 8);
  // Cut from the tooltip, which holds the full title. Cutting the label's own text would lose the
  // end for good, and a page made wider could not show it again.
  _title->setText(_title->fontMetrics().elidedText(_title->toolTip(), Qt::ElideRight, room));
  const QSize hint = _hint->sizeHint();
  _hint->setGeometry((width() - hint.width()) / 2, height() - kViewerHintBottom - hint.height(),
                     hint.width(), hint.height());
}

void ScreenShareViewerPage::update(const ScreenShareViewerInputs& inputs) {
  if (!screenShareViewerShouldClose(_mode, _sessionId, _roomId, inputs)) return;
  QPointer<ScreenShareViewerPage> self(this);
  // Leaves from the event loop, not in the middle of the caller's update. The call state is not
  // checked again at that point, so a share that returns in between does not keep the page.
  // Several updates may each queue a pop; the flag in pop lets one through.
  QTimer::singleShot(0, this, [self] {
    // Only a page still in place leaves: shown, or on a navigator under another page.
    if (self && (self->isVisible() || self->parentWidget())) self->pop();
  });
}

// The flag is set before the signal, so a listener that calls back into pop does nothing. The
// signal goes out before close, while the page is certain to exist.
void ScreenShareViewerPage::pop() {
  if (_popping) return;
  _popping = true;
  emit popped();
  close();
}

ScreenSharePreview::ScreenSharePreview(ScreenSharePreviewKind kind,
                                       platform::qt::VideoFrameSink* renderer, std::string alias,
                                       std::string id, ScreenSharePreviewDrag drag, QWidget* parent)
    : QWidget(parent),
      _kind(kind),
      _renderer(renderer),
      _alias(std::move(alias)),
      _id(std::move(id)),
      _drag(std::move(drag)) {
  const bool zh = callUiInChinese();
  setAttribute(Qt::WA_TranslucentBackground);
  _video = new VideoFrameView(this);
  // The sink is also kept in _renderer for the viewer, so it has to stay valid as long as the
  // preview can open one.
  _video->setSink(renderer);
  // The fixed previews let every press reach the card (tap and drag).
  if (direct())
    _video->setAttribute(Qt::WA_TransparentForMouseEvents);
  else
    _video->setMaximumZoom(kGroupPreviewMaxZoom);
  if (kind == ScreenSharePreviewKind::floatingDirect) setFixedHeight(kFloatingPreviewHeight);
  if (kind == ScreenSharePreviewKind::mobileDirect) setFixedHeight(kMobilePreviewHeight);

  _label = new QLabel(this);
  _label->setStyleSheet(QString::fromLatin1(kPillStyle));
  const QString text = direct() ? qs(_alias) + qs(zh ? " 正在共享屏幕" : " is sharing screen")
                                : qs(_alias) + qs(zh ? " 屏幕共享" : " screen share");
  // The drag handle sign, except on the narrow one-to-one card.
  _label->setText(kind == ScreenSharePreviewKind::mobileDirect ? text
                                                               : QStringLiteral("⠿ ") + text);
  // Presses pass through to what lies beneath. On the one-to-one cards that is the card itself, as
  // the video lets them through too.
  _label->setAttribute(Qt::WA_TransparentForMouseEvents);

  const QString fullScreen = QStringLiteral("⤢ ") + qs(zh ? "全屏" : "Full screen");
  if (direct()) {
    auto* pill = new QLabel(fullScreen, this);
    pill->setStyleSheet(QString::fromLatin1(kPillStyle));
    // Only a sign: the whole card opens the viewer.
    pill->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Holds a plain label here and a real button in the group case; resizeEvent needs only its
    // size hint and treats both alike.
    _fullScreen = pill;
  } else {
    auto* button = new QPushButton(fullScreen, this);
    button->setStyleSheet(
        kind == ScreenSharePreviewKind::groupRemote
            ? QString::fromLatin1("QPushButton { %1 border: none; }").arg(kPillStyle)
            : QStringLiteral("QPushButton { color: #1E3A8A; background: #DBEAFE; border: none;"
                             " border-radius: 14px; padding: 5px 12px; }"));
    connect(button, &QPushButton::clicked, this, [this] { openViewer(); });
    _fullScreen = button;
  }
}

bool ScreenSharePreview::direct() const {
  return _kind == ScreenSharePreviewKind::floatingDirect ||
         _kind == ScreenSharePreviewKind::mobileDirect;
}

// _id is a session id on the one-to-one cards and a room id on the group ones. It goes into the
// matching argument and the other stays empty, because the closing rule reads just the one for its
// mode.
ScreenShareViewerPage* ScreenSharePreview::openViewer() {
  const ScreenShareViewerMode mode =
      direct() ? ScreenShareViewerMode::directCall : ScreenShareViewerMode::groupCall;
  std::optional<std::string> sessionId = direct() ? std::optional(_id) : std::nullopt;
  std::optional<std::string> roomId = direct() ? std::nullopt : std::optional(_id);
  const bool mobile =
      _kind == ScreenSharePreviewKind::mobileDirect || _kind == ScreenSharePreviewKind::mobileGroup;
  ScreenShareViewerPage* page =
      mobile ? new MobileScreenShareViewerPage(_renderer, _alias, mode, sessionId, roomId)
             : new ScreenShareViewerPage(_renderer, _alias, mode, sessionId, roomId);
  _viewer = page;
  // With a presenter set, the host decides where the page goes. Otherwise the page, made without a
  // parent, opens as a window of its own. The signal follows in both cases, when the page is
  // already in place.
  if (presentViewer) {
    presentViewer(page);
  } else {
    // At least 640 by 400, each side taken alone: a window of 500 by 900 gives a page of 640 by
    // 900.
    page->resize(window()->size().expandedTo(QSize(640, 400)));
    page->show();
  }
  emit viewerOpened(page);
  return page;
}

void ScreenSharePreview::resizeEvent(QResizeEvent*) {
  // One pixel is left free around the group video, so the border drawn by paintEvent stays
  // visible.
  const int inset = direct() ? 0 : 1;
  _video->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
  const QSize label = _label->sizeHint();
  _label->setGeometry(8, 8, std::min(label.width(), width() - 16), label.height());
  const QSize control = _fullScreen->sizeHint();
  _fullScreen->setGeometry(width() - control.width() - 8, height() - control.height() - 8,
                           control.width(), control.height());
  // Content clipped to the card's corners.
  QPainterPath corners;
  const int radius = direct() ? kDirectRadius : kGroupRadius;
  corners.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(_video->size())), radius, radius);
  // The rounded background of the card does not clip its children, so the video needs a mask of
  // its own. It is in the video's coordinates and fits one size, hence it is made again on each
  // resize.
  _video->setMask(QRegion(corners.toFillPolygon().toPolygon()));
}

void ScreenSharePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int radius = direct() ? kDirectRadius : kGroupRadius;
  QPainterPath path;
  // A pen one pixel wide is centred on its path; half a pixel inwards, the line covers whole
  // pixels and is not cut at the edge.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(path, direct() ? QColor(Qt::black) : palette().color(QPalette::Base));
  painter.setPen(QPen(_kind == ScreenSharePreviewKind::mobileGroup ? palette().color(QPalette::Mid)
                                                                   : QColor(0x55000000),
                      1));
  painter.drawPath(path);
}

void ScreenSharePreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Global positions, because the card may move under the pointer during a drag and local ones
  // would shift with it.
  _pressAt = event->globalPosition();
  _lastDragAt = event->globalPosition();
  _dragged = false;
  event->accept();
}

void ScreenSharePreview::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressAt) return QWidget::mouseMoveEvent(event);
  // Measured as the sum of both axes: 1 across and 2 down makes 3 and is still a tap, 3 across and
  // 1 down makes 4 and starts a drag.
  if (!_dragged && (event->globalPosition() - *_pressAt).manhattanLength() < kTapSlop) return;
  // Set even on the card that does not move, so a swipe across it is not taken for a tap and opens
  // no viewer.
  _dragged = true;
  // The first step counts from the press, so the distance covered before the drag began is not
  // lost.
  const QPointF delta = event->globalPosition() - _lastDragAt;
  _lastDragAt = event->globalPosition();
  // The narrow one-to-one card does not move.
  if (_drag && _kind != ScreenSharePreviewKind::mobileDirect) _drag(delta);
  event->accept();
}

void ScreenSharePreview::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressAt) return QWidget::mouseReleaseEvent(event);
  const bool tap = !_dragged;
  // Cleared before the viewer opens; moves without a new press then go to the base class and drag
  // nothing.
  _pressAt.reset();
  event->accept();
  // The one-to-one cards open the viewer from a tap anywhere.
  if (tap && direct()) openViewer();
}

}  // namespace zt::app
