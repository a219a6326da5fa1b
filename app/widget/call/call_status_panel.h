#pragma once
// The one-to-one call's card in the conversation views: one status line and the controls that
// fit the call's status. It never changes the call itself; every control asks the call service
// through the port. A finished call stays 4 s and is then cleared. The desktop twin shares
// through a picker of screens and windows; the narrow twin shares the default source.

#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>

#include "app/model/call/call_session_state.h"
#include "app/widget/call/call_panel_texts.h"
#include "app/widget/call/call_ui_support.h"

class QLabel;
class QHBoxLayout;
class QAbstractButton;
class QToolButton;

namespace zt::app {

class CallPanelPort;

inline constexpr std::chrono::milliseconds kCallPanelAutoDismiss{4000};

class CallStatusPanel : public CallCard {
  Q_OBJECT
 public:
  CallStatusPanel(CallPanelPort& port, CallSessionState session, QWidget* parent = nullptr,
                  CallPanelForm form = CallPanelForm::desktop,
                  std::chrono::milliseconds autoDismiss = kCallPanelAutoDismiss);

  // A host rebuild: the timer restarts only when the session id or the status changed.
  void setSession(CallSessionState session);
  const CallSessionState& session() const { return _session; }

  QLabel* statusLabel() const { return _status; }
  std::vector<CallControl> shownControls() const;
  QAbstractButton* button(CallControl control) const;
  const QTimer* autoDismissTimer() const { return _timer; }

 private:
  void rebuild();
  void syncAutoDismissTimer();
  void onAutoDismiss();
  void onControl(CallControl control);
  bool connecting() const;
  void onScreenSharePressed();
  void showSnack(const std::string& text);
  QString label(CallControl control) const;

  CallPanelPort& _port;
  CallSessionState _session;
  CallPanelForm _form;
  QTimer* _timer = nullptr;
  std::string _timerSessionId;
  // The ringing call the user accepted: "Connecting…" until its status moves on, since the
  // answer and the media take seconds.
  std::string _acceptedSessionId;
  QLabel* _status = nullptr;
  QHBoxLayout* _controls = nullptr;
  std::map<CallControl, QAbstractButton*> _buttons;
};

class MobileCallStatusPanel : public CallStatusPanel {
  Q_OBJECT
 public:
  MobileCallStatusPanel(CallPanelPort& port, CallSessionState session, QWidget* parent = nullptr,
                        std::chrono::milliseconds autoDismiss = kCallPanelAutoDismiss)
      : CallStatusPanel(port, std::move(session), parent, CallPanelForm::mobile, autoDismiss) {}
};

// The quality chip: the label of the quality in small text, a menu of the three qualities.
QToolButton* makeScreenShareQualityChip(ScreenShareQuality quality, CallPanelForm form,
                                        std::function<void(ScreenShareQuality)> chosen,
                                        QWidget* parent);
QString callControlLabel(CallControl control, bool chinese);

}  // namespace zt::app
