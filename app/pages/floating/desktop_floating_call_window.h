#pragma once
// The floating call window: a small frameless card that stays on top, out of the taskbar, at
// a fixed 264 x 88. It shares nothing with the main window: it shows the state the main window
// pushes (or that it asks for once ready) and sends every press back as a method call.

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <vector>

#include "app/model/floating_call/desktop_floating_call_state.h"
#include "app/model/floating_call/floating_call_card.h"
#include "platform/qt/window/window_channel.h"

namespace zt::app {

// A move is reported once the window has stood still this long (a drag ends).
inline constexpr int kFloatingMoveSettleMs = 250;

class DesktopFloatingCallWindow : public QWidget {
  Q_OBJECT
 public:
  DesktopFloatingCallWindow(qint64 windowId, platform::qt::WindowChannel& channel,
                            QWidget* parent = nullptr);
  ~DesktopFloatingCallWindow() override;

  const DesktopFloatingCallState& shownState() const { return _state; }
  // The row of buttons, left to right, as drawn now.
  const std::vector<QToolButton*>& buttons() const { return _buttons; }
  QString titleText() const { return _title->text(); }
  QString secondLineText() const { return _second->text(); }

 signals:
  void stateShown();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handleMethod(const QString& method, const QString& argumentJson,
                    platform::qt::WindowReplyFn reply);
  void requestInitialState();
  void showState(DesktopFloatingCallState state);
  void redraw();
  void invoke(std::string_view method, QString argumentJson = QStringLiteral("{}"));
  QString acceptArgument() const;
  void reportMove();

  const qint64 _id;
  // Weak: a window closed with deleteLater can outlive the channel.
  QPointer<platform::qt::WindowChannel> _channel;
  DesktopFloatingCallState _state = DesktopFloatingCallState::hidden();
  QLabel* _badge = nullptr;
  QLabel* _title = nullptr;
  QLabel* _second = nullptr;
  QWidget* _buttonRow = nullptr;
  std::vector<QToolButton*> _buttons;
  QWidget* _dragArea = nullptr;
  QPoint _dragOffset{};
  bool _dragging = false;
  QTimer _moveSettle;
  std::optional<QPoint> _lastKnown;  // the position last placed or reported
};

// The secondary-window factory's part: the floating window for its creation argument, or
// nullptr for any other argument.
QWidget* makeFloatingCallWindow(qint64 windowId, const QString& argumentJson,
                                platform::qt::WindowChannel& channel);

}  // namespace zt::app
