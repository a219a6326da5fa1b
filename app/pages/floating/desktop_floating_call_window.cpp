/*
 * Draws a small card from a state value and turns each press into a channel call to the main
 * window. The state comes in by a pushed update or by the reply to the request made once the event
 * loop runs; both end in showState, which stores it and rebuilds labels and buttons. The buttons
 * change no state here, they just send their method name. Moves are collected until the window
 * rests or a drag ends, then reported if the position is a new one.
 */
#include "app/pages/floating/desktop_floating_call_window.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include "app/model/floating_call/floating_window_protocol.h"
#include "app/provider/locale/locale_settings.h"
#include "app/widget/call/call_ui_support.h"
#include "common/util/logger.h"
#include "platform/json/codec.h"

namespace zt::app {

namespace qt = platform::qt;
namespace proto = floating_protocol;
using platform::json::Json;

namespace {

const common::Logger kLog("Zentrove.DesktopFloatingCallWindow");
const QColor kAccent(0x07, 0xC1, 0x60);
const QColor kDanger(0xE5, 0x48, 0x4D);
constexpr int kButtonHeight = 36;

// Looked up again for each redraw, so a card redrawn after a language change takes the new texts;
// a language change by itself triggers no redraw here.
FloatingCardTexts currentCardTexts() {
  const Translations& texts = t();
  return {.open = std::string(texts.general.open()),
          .hide = std::string(texts.general.hide()),
          .accept = std::string(texts.general.accept()),
          .decline = std::string(texts.general.decline()),
          .chinese = callUiInChinese()};
}

// The argument as a map; anything else counts as an empty map (the hidden state).
Json argumentMap(const QString& json) {
  // The last argument turns parse exceptions off: malformed text yields a discarded value, which
  // is not an object and so becomes the empty map, just as "null" or a list does.
  const Json parsed = Json::parse(json.toStdString(), nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// Small line icons drawn in code (the program ships no icon set).
QPixmap drawIcon(int kind, QColor color, int size) {
  // Shapes are placed by fractions of the size, so one drawing serves different sizes: at size 20,
  // s * .25 is 5 pixels and the pen is about 1.7 wide.
  QPixmap pixmap(size, size);
  // A new pixmap holds undefined pixels until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  const double s = size;
  switch (kind) {
    case 0: {  // phone
      QPainterPath path;
      path.moveTo(s * .25, s * .2);
      path.cubicTo(s * .15, s * .45, s * .45, s * .85, s * .8, s * .75);
      p.drawPath(path);
      p.drawLine(QPointF(s * .25, s * .2), QPointF(s * .38, s * .35));
      p.drawLine(QPointF(s * .8, s * .75), QPointF(s * .66, s * .62));
      break;
    }
    case 1:  // hang up
      // drawArc takes sixteenths of a degree, counter-clockwise from three o'clock: this arc
      // starts at 20 degrees and spans 140, an arch open at the bottom.
      p.drawArc(QRectF(s * .15, s * .35, s * .7, s * .5), 20 * 16, 140 * 16);
      p.drawLine(QPointF(s * .2, s * .55), QPointF(s * .3, s * .62));
      p.drawLine(QPointF(s * .8, s * .55), QPointF(s * .7, s * .62));
      break;
    case 2:  // microphone
    case 3:  // microphone, crossed out
      p.drawRoundedRect(QRectF(s * .38, s * .15, s * .24, s * .42), s * .12, s * .12);
      // From nine o'clock through 180 degrees counter-clockwise is the lower half of the ellipse,
      // the cradle below the capsule.
      p.drawArc(QRectF(s * .28, s * .3, s * .44, s * .38), 180 * 16, 180 * 16);
      p.drawLine(QPointF(s * .5, s * .68), QPointF(s * .5, s * .82));
      if (kind == 3) p.drawLine(QPointF(s * .2, s * .2), QPointF(s * .8, s * .8));
      break;
    case 4:  // expand
      p.drawPolyline(QPolygonF({{s * .55, s * .2}, {s * .8, s * .2}, {s * .8, s * .45}}));
      p.drawPolyline(QPolygonF({{s * .45, s * .8}, {s * .2, s * .8}, {s * .2, s * .55}}));
      p.drawLine(QPointF(s * .8, s * .2), QPointF(s * .58, s * .42));
      p.drawLine(QPointF(s * .2, s * .8), QPointF(s * .42, s * .58));
      break;
    case 5:  // close
      p.drawLine(QPointF(s * .28, s * .28), QPointF(s * .72, s * .72));
      p.drawLine(QPointF(s * .72, s * .28), QPointF(s * .28, s * .72));
      break;
    case 6:  // message
      p.drawRoundedRect(QRectF(s * .18, s * .22, s * .64, s * .46), s * .1, s * .1);
      p.drawLine(QPointF(s * .35, s * .68), QPointF(s * .3, s * .82));
      break;
    case 7:  // screen share
      p.drawRect(QRectF(s * .15, s * .22, s * .7, s * .46));
      p.drawLine(QPointF(s * .4, s * .8), QPointF(s * .6, s * .8));
      break;
    case 8:  // ringing phone
      p.drawArc(QRectF(s * .55, s * .1, s * .3, s * .3), 0, 90 * 16);
      p.drawArc(QRectF(s * .1, s * .25, s * .6, s * .6), 90 * 16, 90 * 16);
      p.drawEllipse(QPointF(s * .4, s * .55), s * .12, s * .12);
      break;
  }
  return pixmap;
}

// The numbers returned are the case labels in drawIcon, so the two have to change together;
// buttonKind depends on them in the same way.
int badgeKind(FloatingCardIcon icon) {
  switch (icon) {
    case FloatingCardIcon::message:
      return 6;
    case FloatingCardIcon::ringing:
      return 8;
    case FloatingCardIcon::screenShare:
      return 7;
    case FloatingCardIcon::phone:
      return 0;
  }
  return 0;
}

int buttonKind(FloatingButtonIcon icon) {
  switch (icon) {
    case FloatingButtonIcon::expand:
      return 4;
    case FloatingButtonIcon::close:
      return 5;
    case FloatingButtonIcon::phone:
      return 0;
    case FloatingButtonIcon::hangUp:
      return 1;
    case FloatingButtonIcon::microphone:
      return 2;
    case FloatingButtonIcon::microphoneOff:
      return 3;
  }
  return 5;
}

}  // namespace

DesktopFloatingCallWindow::DesktopFloatingCallWindow(qint64 windowId, qt::WindowChannel& channel,
                                                     QWidget* parent)
    : QWidget(parent), _id(windowId), _channel(&channel) {
  // Frameless, on top, a tool window (left out of the taskbar), fixed size.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
  // Showing the card must not take the keyboard focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(264, 88);
  // The style sheet below selects the window by this name, so both must stay the same.
  setObjectName(QStringLiteral("DesktopFloatingCallWindow"));
  setStyleSheet(
      QStringLiteral("#DesktopFloatingCallWindow{background:#ffffff;"
                     "border:1px solid #d0d0d0;border-radius:8px;}"
                     "QToolButton{border:none;border-radius:6px;}"
                     "QToolButton:hover{background:#eef7f1;}"
                     "QToolButton:disabled{background:transparent;}"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 6, 6, 0);
  column->setSpacing(0);
  _dragArea = new QWidget(this);
  auto* top = new QHBoxLayout(_dragArea);
  top->setContentsMargins(0, 0, 0, 2);
  top->setSpacing(8);
  _badge = new QLabel(_dragArea);
  _badge->setFixedSize(28, 28);
  _badge->setAlignment(Qt::AlignCenter);
  _badge->setStyleSheet(QStringLiteral("background:#e6f8ee;border-radius:14px;"));
  auto* lines = new QVBoxLayout;
  lines->setSpacing(0);
  _title = new QLabel(_dragArea);
  QFont bold = _title->font();
  bold.setBold(true);
  _title->setFont(bold);
  _second = new QLabel(_dragArea);
  _second->setStyleSheet(QStringLiteral("color:#666666;"));
  for (QLabel* label : {_title, _second}) {
    // Titles may contain characters that look like markup; plain text shows them as they are.
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(1);
    // With the Ignored policy the layout disregards the width the text would like, so a long title
    // cannot push against the fixed card size.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  lines->addWidget(_title);
  lines->addWidget(_second);
  top->addWidget(_badge);
  top->addLayout(lines, 1);
  column->addWidget(_dragArea);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color:#e5e5e5;"));
  column->addWidget(divider);
  _buttonRow = new QWidget(this);
  _buttonRow->setFixedHeight(kButtonHeight);
  auto* row = new QHBoxLayout(_buttonRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // The stretch comes first and takes the spare width, so the buttons that redraw appends end up
  // at the right edge.
  row->addStretch(1);
  column->addWidget(_buttonRow);
  // The badge and labels cover most of the drag area, so they are watched as well; the button row
  // is not, and clicks there reach the buttons.
  for (QWidget* w : std::initializer_list<QWidget*>{_dragArea, _badge, _title, _second})
    w->installEventFilter(this);

  // Each move starts the interval again: moves at 0, 100 and 200 ms lead to a single report at 450
  // ms.
  _moveSettle.setSingleShot(true);
  _moveSettle.setInterval(kFloatingMoveSettleMs);
  connect(&_moveSettle, &QTimer::timeout, this, &DesktopFloatingCallWindow::reportMove);

  _channel->setHandler(_id, this,
                       [this](const QString& method, const QString& argument, qt::WindowReplyFn r) {
                         handleMethod(method, argument, std::move(r));
                       });
  redraw();
  // Once configured, ask for the state in case a push came before the handler was in place.
  QTimer::singleShot(0, this, [this] { requestInitialState(); });
}

DesktopFloatingCallWindow::~DesktopFloatingCallWindow() {
  if (_channel) _channel->removeHandler(_id);
}

void DesktopFloatingCallWindow::handleMethod(const QString& method, const QString& argumentJson,
                                             qt::WindowReplyFn reply) {
  // Other methods are answered too, with an empty reply, so that the caller is not left waiting.
  if (method.toStdString() != proto::kUpdateState) return reply(qt::WindowReply::none());
  try {
    showState(DesktopFloatingCallState::fromJson(argumentMap(argumentJson)));
    reply(qt::WindowReply::none());
  } catch (const std::exception& e) {
    // The shown state stays as it was.
    reply(qt::WindowReply::failure(QString::fromUtf8(e.what())));
  }
}

void DesktopFloatingCallWindow::requestInitialState() {
  if (!_channel) return;
  // The reply can arrive after the window is destroyed; the weak pointer is null by then and the
  // reply is dropped.
  QPointer<DesktopFloatingCallWindow> self(this);
  _channel->invoke(
      qt::WindowChannel::kMainWindowId, qs(proto::kRequestState), QStringLiteral("null"),
      [self](qt::WindowReply reply) {
        if (!self) return;
        if (!reply.ok) {
          kLog.warning("Failed to request initial state", reply.error.toStdString());
          return;
        }
        try {
          self->showState(DesktopFloatingCallState::fromJson(argumentMap(reply.resultJson)));
        } catch (const std::exception& e) {
          kLog.warning("Failed to request initial state", std::string(e.what()));
        }
      },
      this);
}

// The state is stored before redraw, which reads it, and the signal goes out last, so a listener
// finds the new labels and buttons in place.
void DesktopFloatingCallWindow::showState(DesktopFloatingCallState state) {
  _state = std::move(state);
  redraw();
  emit stateShown();
}

void DesktopFloatingCallWindow::redraw() {
  const FloatingCardLook look = floatingCardLook(_state, currentCardTexts());
  _badge->setPixmap(drawIcon(badgeKind(look.icon), kAccent, 20));
  const QString title = QString::fromStdString(look.title);
  const QString second = QString::fromStdString(look.secondLine);
  // The layout leaves 264 - 10 - 6 - 28 - 8 = 212 pixels for the texts, so a text cut at 200 fits.
  // Measuring uses the label's own font, which for the title is the bold one.
  _title->setText(_title->fontMetrics().elidedText(title, Qt::ElideRight, 200));
  _second->setText(_second->fontMetrics().elidedText(second, Qt::ElideRight, 200));
  _title->setToolTip(title);
  // Later, not now: a redraw can come while one of these buttons is being pressed.
  for (QToolButton* b : _buttons) {
    // Until the event loop deletes it, the old button is still in the row; hiding it keeps it from
    // taking space beside the new ones.
    b->hide();
    b->deleteLater();
  }
  _buttons.clear();
  auto* row = static_cast<QHBoxLayout*>(_buttonRow->layout());
  for (const FloatingCardButton& entry : look.buttons) {
    auto* button = new QToolButton(_buttonRow);
    button->setFixedSize(kButtonHeight, kButtonHeight - 4);
    button->setToolTip(QString::fromStdString(entry.tooltip));
    button->setAccessibleName(QString::fromStdString(entry.tooltip));
    // The method is checked as well as the icon, so a button that ends a call is red whatever icon
    // it carries. A disabled button is grey in either case.
    const bool danger =
        entry.icon == FloatingButtonIcon::hangUp || entry.method == proto::kEndOrLeaveAndOpen;
    QColor color = entry.enabled ? (danger ? kDanger : kAccent) : QColor(0xbb, 0xbb, 0xbb);
    button->setIcon(QIcon(drawIcon(buttonKind(entry.icon), color, 22)));
    button->setIconSize(QSize(20, 20));
    button->setEnabled(entry.enabled);
    // The lambda holds a view and not the characters, which therefore have to outlive the local
    // look: a button's method must refer to constant text.
    const std::string_view method = entry.method;
    connect(button, &QToolButton::clicked, this, [this, method] {
      // The accept argument is built at the moment of the click, from the state shown then, and
      // not when the button is made.
      invoke(method, method == proto::kAccept ? acceptArgument() : QStringLiteral("{}"));
    });
    row->addWidget(button);
    _buttons.push_back(button);
  }
}

// Names the call on the card so that the receiver can tell whether it is still the current one.
// Missing ids are left out; with neither present the result is {} and nothing can be compared.
QString DesktopFloatingCallWindow::acceptArgument() const {
  Json argument = Json::object();
  if (_state.sessionId) argument["sessionId"] = *_state.sessionId;
  if (_state.roomId) argument["roomId"] = *_state.roomId;
  return QString::fromStdString(argument.dump());
}

void DesktopFloatingCallWindow::invoke(std::string_view method, QString argumentJson) {
  if (!_channel) return;
  // The reply can come after this function has returned, so the lambda owns a copy of the name
  // instead of the caller's view.
  const std::string name(method);
  _channel->invoke(
      qt::WindowChannel::kMainWindowId, qs(method), std::move(argumentJson),
      [name](qt::WindowReply reply) {
        if (!reply.ok) kLog.warning("Failed to invoke " + name, reply.error.toStdString());
      },
      this);
}

void DesktopFloatingCallWindow::closeEvent(QCloseEvent* event) {
  // The window stays alive; the main window decides what hiding means.
  event->ignore();
  // The card disappears without waiting for the main window's answer; a failed call is only
  // logged.
  invoke(proto::kHide);
  hide();
}

void DesktopFloatingCallWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The place where the card appears is the starting point, so showing it is not reported as a
  // move.
  _lastKnown = pos();
}

void DesktopFloatingCallWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!isVisible()) {
    _lastKnown = pos();  // placed, not moved by the user
    return;
  }
  // Only visibility was checked, so a move made by code while the card is on screen is reported
  // like one made by the user.
  _moveSettle.start();
}

// Reached from the timer and from the end of a drag. The comparison drops a repeat and a card that
// came back to its old place; from 100,100 to 140,90 sends x 140 and y 90.
void DesktopFloatingCallWindow::reportMove() {
  const QPoint at = pos();
  if (_lastKnown == at) return;
  _lastKnown = at;
  invoke(proto::kMoved, QString::fromStdString(Json{{"x", at.x()}, {"y", at.y()}}.dump()));
}

bool DesktopFloatingCallWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      // The window manager moves it where it can; else it follows the pointer here.
      if (windowHandle() && windowHandle()->startSystemMove()) return true;
      _dragging = true;
      // Where on the card it was gripped: a press at 510,320 with the card at 500,300 keeps 10,20,
      // and a pointer at 600,400 then puts the card at 590,380.
      _dragOffset = mouse->globalPosition().toPoint() - pos();
      return true;
    }
    case QEvent::MouseMove:
      if (_dragging) {
        move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - _dragOffset);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (_dragging) {
        _dragging = false;
        // The drag is over and the place final, so it is reported now and the timer is not needed
        // any more.
        _moveSettle.stop();
        reportMove();
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* makeFloatingCallWindow(qint64 windowId, const QString& argumentJson,
                                qt::WindowChannel& channel) {
  const Json argument = argumentMap(argumentJson);
  const auto type = argument.find("type");
  // The type is checked before get, which would throw on a number or a list. The window is made
  // without a parent, so its deletion falls to the caller.
  if (type == argument.end() || !type->is_string() ||
      type->get<std::string>() != proto::kWindowType)
    return nullptr;
  return new DesktopFloatingCallWindow(windowId, channel);
}

}  // namespace zt::app
